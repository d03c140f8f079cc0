/*
 * The console's target objects linked alone, to be run under an emulator: code
 * and messages from the start of RAM, the UART registers where the board
 * profile (board.ld, on the search path) puts them, as boot/loader.ld does.
 */
INCLUDE board.ld

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(console_printf)

SECTIONS
{
  . = 0x80001000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }

  .forbidden (NOLOAD) : {
    *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
    *(.init_array* .fini_array* .ctors* .dtors* .got*)
  }

  uart_thr = uart_base + 0 * uart_reg_stride;
  uart_lsr = uart_base + 5 * uart_reg_stride;

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) }
}

ASSERT(SIZEOF(.forbidden) == 0, "the console has variables or constructors")
