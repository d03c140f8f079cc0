// The console's binding to the board: the profile's UART registers, reached
// through the uncached segment as whole 32-bit words (their addresses are link
// symbols, so the register spacing is the profile's), and the loop in which
// lp_Print's fatal error ends.
#include "console_port.h"
#include "memory_map.h"

extern "C" uint32_t uart_lsr_read() { return uart_lsr; }

extern "C" void uart_thr_write(uint32_t word) { uart_thr = word; }

extern "C" void console_fatal_stop() {
    for (;;) {  // interrupts are off: this is the end
    }
}
