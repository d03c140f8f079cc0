// The boot stage's routines as C++ sees them. startup and boot_main are in
// startup.S; boot_prepare_kernel and boot_halt in boot_main.cpp.
#pragma once

#include <stdint.h>

extern "C" {

// The main sequence up to the hand-off, called by boot_main's assembly shell:
// banner, stream header, decoding, cache pass over the kernel, start message.
// Returns the address to jump to; on a failure it prints its messages and ends
// in boot_halt instead.
uint32_t boot_prepare_kernel();

// Prints the halt message and loops for ever with interrupts off.
[[noreturn]] void boot_halt();

// For every 32-byte line from the line of `line` up to, not including, the line
// of `stop`: Hit_Writeback_Inv_D, then Hit_Invalidate_I, on the same line.
void cache_sync_range(uint32_t line, uint32_t stop);

}  // extern "C"
