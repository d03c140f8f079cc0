// Main sequence (first version: enough to link the map).
#include "memory_map.h"

extern "C" [[noreturn]] void boot_main(uint32_t, uint32_t, uint32_t, uint32_t) {
    kernel_load_addr = link_addr(image_load_addr);
    image_cursor = link_addr(stream_start);
    image_remaining = link_addr(image_end) - link_addr(stream_start);
    for (;;) {
    }
}
