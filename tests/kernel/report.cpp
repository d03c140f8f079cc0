// The test kernel's report: what it was handed at entry, and whether its own
// image arrived whole. Runs once, on its own stack, after entry.S; never returns.
#include "image_check.h"
#include "report_fields.h"

extern "C" {
// From entry.S and testkernel.ld.
extern const uint8_t testkernel_entry[];   // the image's first byte
extern const uint8_t testkernel_end[];     // end of the linked (unpadded) image
extern char image_load_addr[];
extern char image_link_addr[];
extern uint32_t entry_state[25];           // in the order of testkernel::kEntryFields
extern uint32_t crc_table[256];
extern volatile uint32_t uart_thr;
extern volatile uint32_t uart_lsr;

[[noreturn]] void testkernel_stop();       // per board: stop_<profile>.S
[[noreturn]] void testkernel_main();
}

namespace {

constexpr uint32_t kLsrThre = 0x20;  // transmit holding register empty

void uart_putc(char c) {
    while (!(uart_lsr & kLsrThre)) {
    }
    uart_thr = uint8_t(c);
    while (!(uart_lsr & kLsrThre)) {  // gone before the board stops
    }
}

void put_text(const char* s) {
    while (*s) uart_putc(*s++);
}

void put_hex(uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) uart_putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

// The fields that `names` lists, with their values.
void put_fields(const char* names, const uint32_t* values, uint32_t count) {
    const char* p = names;
    for (uint32_t i = 0; i < count; ++i) {
        while (*p != ' ' && *p != '\n') uart_putc(*p++);
        uart_putc('=');
        put_hex(values[i]);
        uart_putc(*p++);
    }
}

uint32_t addr(const void* symbol) { return uint32_t(reinterpret_cast<uintptr_t>(symbol)); }

}  // namespace

extern "C" [[noreturn]] void testkernel_main() {
    put_text("corvane test kernel\n");
    put_fields(testkernel::kEntryFields, entry_state, sizeof entry_state / sizeof entry_state[0]);

    // A size the host tool cannot have stored (the unpadded image holds 0) is
    // not followed: the CRC would read beyond the kernel's room.
    const uint32_t size = corvane::load_be32(testkernel_entry + testkernel::kSizeOffset);
    const uint32_t expected = corvane::load_be32(testkernel_entry + testkernel::kExpectedOffset);
    const bool size_ok = size >= addr(testkernel_end) - addr(testkernel_entry) &&
                         size <= addr(image_link_addr) - addr(image_load_addr);
    uint32_t crc = 0;
    if (size_ok) {
        testkernel::crc32_make_table(crc_table);
        crc = testkernel::image_crc(crc_table, testkernel_entry, size);
    }
    const uint32_t image_fields[] = {size, crc, expected};
    put_fields(testkernel::kImageFields, image_fields, 3);
    put_text(size_ok && crc == expected ? "result=ok\n" : "result=bad\n");
    testkernel_stop();
}
