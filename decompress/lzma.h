// The kernel's LZMA stream: its header step and its decoder, as the main
// sequence calls them. Both work on the global words of the memory map.
#pragma once

extern "C" {

// Takes the 13-byte stream header through the stream cursor; false when the
// properties byte is refused.
bool lzma_read_header();

// Decodes the stream to the kernel's load address; false on a data error.
bool lzma_decode();

}  // extern "C"
