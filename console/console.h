// The console: output only, through the board's 16550 UART.
//
// Every message takes one road: console_printf -> lp_Print -> console_write ->
// uart_putc. Nothing here keeps state between calls.
#pragma once

#include <stdint.h>

extern "C" {

// Sends one byte (the low 8 bits of c) and returns once the UART has taken it:
// THRE is polled before the store and again after it, so at most one of our
// bytes is ever queued in the UART. The word stored to THR has its upper 24
// bits clear. No time-out: a UART that never reports THRE keeps us here.
void uart_putc(uint32_t c);

// The shape of lp_Print's output routine: argument word (unused), text, length.
using ConsoleOutputFn = void (*)(uint32_t arg, const char* text, int32_t length);

// Sends length bytes of text, unchanged, a carriage return after each line feed.
// A length of 0 or less sends nothing and reads nothing; a one-byte text
// holding NUL sends nothing (lp_Print's end-of-format call). Of type
// ConsoleOutputFn; arg is never read.
void console_write(uint32_t arg, const char* text, int32_t length);

// printf-style entry of the loader's messages: hands format and its variable
// arguments, as consecutive 32-bit words, to lp_Print.
void console_printf(const char* format, ...);

// The most bytes one run of literal text or one field may have; also the size
// of lp_Print's field buffer.
constexpr int32_t PRINT_LIMIT = 256;

// Formats format with the 32-bit argument words from args on and hands every
// piece to console_write: runs of literal text in place, each field from a
// 256-byte buffer on the stack. A run or field over PRINT_LIMIT prints
// "fatal error in lp_Print!" and never returns.
void lp_Print(const char* format, const uint32_t* args);

// Writes the field of one number into buffer and returns its length N (at
// least 1): the digits of value in base, '-' first when negative is set,
// brought up to width. left_justify puts spaces after the text; otherwise pad
// fills in front of it, and a '0' pad goes between the sign and the digits.
// upper_case selects 'A' over 'a' for digit values from 10. Flags count when
// non-zero. Writes exactly the first N bytes, no terminator. The caller
// guarantees base >= 2 and room for max(33, width) bytes.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_justify, char pad, int32_t upper_case);

}  // extern "C"
