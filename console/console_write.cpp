// The bottom of the console path: bytes to the UART, a carriage return after
// each line feed. The only code that drives the UART's registers.
#include "console.h"
#include "console_port.h"

namespace {

constexpr uint32_t LSR_THRE = 0x20;  // transmit holding register empty

// Only THRE counts: data ready, line errors and TEMT (bit 6) are ignored.
void wait_for_thre() {
    while ((uart_lsr_read() & LSR_THRE) == 0) {
    }
}

}  // namespace

extern "C" void uart_putc(uint32_t c) {
    wait_for_thre();
    uart_thr_write(c & 0xff);  // the UART's reserved upper bits get zeros
    wait_for_thre();           // ... so the byte is with the UART when we return
}

extern "C" void console_write(uint32_t, const char* text, int32_t length) {
    if (length == 1 && text[0] == '\0') return;  // lp_Print's end-of-format call
    for (; length > 0; --length) {
        uint8_t c = static_cast<uint8_t>(*text++);
        uart_putc(c);
        if (c == '\n') uart_putc('\r');
    }
}
