/*
 * The test kernel, linked where the loader decodes and enters a kernel: the
 * profile's image_load_addr (board.ld, found through -L boot/profiles/<name>;
 * uart.ld and code_only.ld through -L boot).
 *
 * The image is code and read-only data only, because the host tool appends
 * padding right behind it: a variable in the image would lie under the padding.
 * What the kernel writes lives in a scratch window just below the load address,
 * RAM that neither the boot monitor's loaded image nor the loader uses:
 *   entry_state     the registers captured at entry (entry.S)
 *   crc_table       the CRC table, built at run time
 *   the stack       up to 16 bytes below image_load_addr
 */
INCLUDE board.ld
INCLUDE uart.ld

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(testkernel_entry)

SCRATCH_SIZE = 0x2000;

SECTIONS
{
  . = image_load_addr;

  .text : {
    KEEP(*(.text.entry))          /* testkernel_entry and its header: the first bytes */
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    testkernel_end = .;
  } =0

  INCLUDE code_only.ld

  testkernel_scratch   = image_load_addr - SCRATCH_SIZE;
  entry_state          = testkernel_scratch;
  crc_table            = testkernel_scratch + 0x100;
  testkernel_stack_top = image_load_addr - 16;
}

ASSERT(testkernel_entry == image_load_addr, "testkernel_entry is not the image's first byte")
ASSERT(testkernel_header == image_load_addr + 8, "the header is not at offset 8")
ASSERT(SIZEOF(.forbidden) == 0, "the test kernel has variables or constructors: it must have none")
ASSERT(testkernel_scratch >= 0x80010000, "no room below the load address for the scratch window")
ASSERT(crc_table + 1024 <= testkernel_stack_top - 1024, "the scratch window leaves the stack no room")
