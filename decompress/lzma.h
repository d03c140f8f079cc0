// The kernel's LZMA stream: its header step and its decoder, as the main
// sequence calls them. Both work on the global words of the memory map.
#pragma once

#include <stdint.h>

extern "C" {

// Takes the next stream byte through the stream cursor (image_cursor,
// image_remaining), without a bound test: the header step's only reader.
uint8_t image_get_byte();

// Takes the 13-byte stream header through the stream cursor, whatever its
// properties byte; false when the properties byte is refused (225 or more).
// Writes kernel_size always, lc, lp and pb only on acceptance.
bool lzma_read_header();

// Decodes the stream behind the header to the kernel's load address; false on
// a data error. Never writes at or above image_link_addr: a stream that would
// is a data error, and so is one that decodes to nothing (a kernel_size of 0,
// an end marker first: there would be no kernel).
bool lzma_decode();

}  // extern "C"
