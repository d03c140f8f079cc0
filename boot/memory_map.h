// The loader's memory map as the code sees it. Every address is a symbol of the
// link (boot/loader.ld, with the board profile's board.ld); nothing here is a
// number. Declared as arrays: the address is the value, there is no object.
#pragma once

#include <stdint.h>

extern "C" {

// Settings of the board profile.
extern char image_load_addr[];    // where the boot monitor loads and enters the image
extern char image_link_addr[];    // where the image runs; startup is its first byte
extern char uart_base[];          // the console UART's register window (KSEG1)
extern char uart_reg_stride[];    // bytes between two UART registers (an absolute value)

// Following from the sizes of the image's pieces.
extern char stream_start[];       // the LZMA stream's first byte (its properties byte)
extern char image_end[];          // one past the stream's last byte: the end of the image
extern char globals_start[];      // image_end raised to a cache line: the global-word block
extern char globals_end[];        // globals_start + 32: the stack region's first byte
extern char stack_top[];          // globals_end + 8 KiB; the stack pointer starts 16 below

// The decoder's probability array at stack_top, and its sub-arrays at fixed offsets.
extern uint32_t lzma_probs[];
extern uint32_t lzma_align_probs[];
extern uint32_t lzma_match_len_probs[];
extern uint32_t lzma_rep_len_probs[];

// The global-word block, eight words from globals_start, zero until written.
extern uint32_t image_remaining;   // compressed bytes not yet taken
extern uint32_t image_cursor;      // address of the next compressed byte
extern uint32_t lc;                // literal-context bits
extern uint32_t lp;                // literal-position bits
extern uint32_t pb;                // position bits
extern uint32_t lzma_probs_word;   // address of lzma_probs, written by the decoder, never read
extern uint32_t kernel_size;       // decoded size of the kernel
extern uint32_t kernel_load_addr;  // where the kernel is decoded and entered

// The console UART's two registers, each reached as a whole 32-bit word.
extern volatile uint32_t uart_thr;  // transmit holding register
extern volatile uint32_t uart_lsr;  // line status register

}  // extern "C"

// The address a link symbol stands for, as the 32-bit word the loader works in.
inline uint32_t link_addr(const void* symbol) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(symbol));
}

// The kernel's room: from the load address up to the link address. Nothing is
// ever decoded at or above image_link_addr, whatever a stream header declares.
inline uint32_t kernel_room() {
    return link_addr(image_link_addr) - link_addr(image_load_addr);
}
