// What the console logic needs of the machine, and nothing more. The board
// binding (console_board.cpp) reaches the real UART and loops for good; host
// tests link a recording fake in its place. The choice is made by which file is
// linked, never inside the logic.
#pragma once

#include <stdint.h>

extern "C" {

// One whole 32-bit load of the line status register (bits in the low 8).
uint32_t uart_lsr_read();

// One whole 32-bit store to the transmit holding register (byte in the low 8).
void uart_thr_write(uint32_t word);

// Where lp_Print's fatal error ends: an endless loop that does nothing.
[[noreturn]] void console_fatal_stop();

}  // extern "C"
