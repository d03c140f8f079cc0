/*
 * The loader's memory map. Every address the loader uses is defined here, once;
 * the code sees them as link-time symbols (boot/memory_map.h).
 *
 * The board's settings (load and link address, UART) come from the profile's
 * board.ld, found on the linker's search path (-L boot/profiles/<name>); the
 * shared fragments uart.ld and code_only.ld through -L boot.
 *
 * Image layout at image_link_addr, in this order and nothing after it:
 *   startup, the other routines, the read-only messages, zero bytes up to a
 *   multiple of 4, the LZMA stream (.lzma_stream) to the last byte.
 * Above the image: the 32-byte global-word block on a cache line, 8 KiB of
 * stack, then the decoder's probability array.
 */
INCLUDE board.ld
INCLUDE uart.ld

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

CACHE_LINE    = 32;
CODE_BUDGET   = 5360;     /* bytes of code the loader may have */
GLOBALS_SIZE  = 32;       /* eight words */
STACK_SIZE    = 8192;

SECTIONS
{
  . = image_link_addr;

  .text : {
    KEEP(*(.text.entry))          /* startup: must be the image's first byte */
    *(.text .text.*)
    code_end = .;
    *(.rodata .rodata.*)
    messages_end = .;
    . = ALIGN(4);                 /* zero bytes up to a multiple of 4 */
    stream_start = .;
    KEEP(*(.lzma_stream))
    image_end = .;
  } =0

  /* The raw image holds code, messages and the stream only: no variables. */
  INCLUDE code_only.ld

  globals_start = ALIGN(image_end, CACHE_LINE);
  globals_end   = globals_start + GLOBALS_SIZE;
  stack_top     = globals_end + STACK_SIZE;

  /* The global-word block, eight 32-bit words in this order. */
  image_remaining  = globals_start + 0;
  image_cursor     = globals_start + 4;
  lc               = globals_start + 8;
  lp               = globals_start + 12;
  pb               = globals_start + 16;
  lzma_probs_word  = globals_start + 20;   /* the array's address, written once */
  kernel_size      = globals_start + 24;
  kernel_load_addr = globals_start + 28;

  /* The decoder's probability array and its fixed sub-arrays (word offsets). */
  lzma_probs           = stack_top;
  lzma_align_probs     = lzma_probs + 802 * 4;
  lzma_match_len_probs = lzma_probs + 818 * 4;
  lzma_rep_len_probs   = lzma_probs + 1332 * 4;
}

ASSERT(startup == image_link_addr, "startup is not the image's first byte")
ASSERT(SIZEOF(.forbidden) == 0, "the loader has variables, constructors or a GOT: it must have none")
ASSERT(code_end - image_link_addr <= CODE_BUDGET, "the loader's code is over its budget")
ASSERT(stream_start % 4 == 0 && stream_start - messages_end < 4, "the stream does not follow the messages")
ASSERT(image_load_addr % 4 == 0 && image_link_addr % 4 == 0, "load and link addresses must be multiples of 4")
ASSERT(image_load_addr >= 0x80000000 && image_link_addr >= 0x80000000, "the image must lie in KSEG0")
ASSERT(globals_start % CACHE_LINE == 0, "the global words are not on a cache line")
ASSERT(globals_start >= image_end && globals_start - image_end < CACHE_LINE, "globals_start is not image_end raised to a line")
