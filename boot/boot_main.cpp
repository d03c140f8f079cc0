// The main sequence between startup and the kernel. The assembly shell
// boot_main (startup.S) keeps the boot monitor's argument words and makes the
// jump; everything in between is here, in the order of the boot.
#include "boot.h"

#include "console.h"
#include "lzma.h"
#include "memory_map.h"

namespace {

constexpr uint32_t cache_line = 32;

// The global words are set in the order of the sequence; the compiler may not
// merge or reorder these stores.
void set_word(uint32_t& word, uint32_t value) { *static_cast<volatile uint32_t*>(&word) = value; }

// The lines that hold a byte of [base, base + size): the line of base up to
// and including the line of the last byte. size is at least 1.
void cache_sync_kernel(uint32_t base, uint32_t size) {
    cache_sync_range(base, base + (size - 1) + cache_line);
}

}  // namespace

extern "C" uint32_t boot_prepare_kernel() {
    console_printf("\n\nCorvane kernel loader for AR7XXX/AR9XXX\n");
    console_printf("Copyright (C) 2026 The Corvane Authors\n");

    set_word(kernel_load_addr, link_addr(image_load_addr));
    set_word(image_cursor, link_addr(stream_start));
    set_word(image_remaining, link_addr(image_end) - link_addr(stream_start));

    if (!lzma_read_header()) {
        console_printf("Incorrect LZMA stream properties!\n");
        boot_halt();
    }
    console_printf("Decompressing kernel... ");
    if (!lzma_decode()) {
        console_printf("failed, ");
        console_printf("data error!\n");
        boot_halt();
    }
    console_printf("done!\n");

    const uint32_t entry = kernel_load_addr;
    // The decoder wrote nothing at or above the link address; a header that
    // declared more (all ones, with an end marker) keeps the pass in the room.
    const uint32_t size = kernel_size < kernel_room() ? kernel_size : kernel_room();
    cache_sync_kernel(entry, size);
    console_printf("Starting kernel at %08x...\n\n", entry);
    return entry;
}

extern "C" [[noreturn]] void boot_halt() {
    console_printf("\nSystem halted!\n");
    for (;;) {
        asm volatile("");  // keeps the compiler from taking the empty loop as finite
    }
}
