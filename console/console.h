// The console: output only, through the board's 16550 UART.
#pragma once

#include <stdint.h>

extern "C" {

// Sends one byte (the low 8 bits of c) and returns once the UART has taken it.
void uart_putc(uint32_t c);

// The shape of lp_Print's output routine: argument word (unused), text, length.
using ConsoleOutputFn = void (*)(uint32_t arg, const char* text, int32_t length);

// Sends length bytes of text, a carriage return after each line feed.
void console_write(uint32_t arg, const char* text, int32_t length);

// printf-style entry of the loader's messages.
void console_printf(const char* format, ...);

}  // extern "C"
