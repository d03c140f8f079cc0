/*
 * The console's target objects linked alone, to be run under an emulator: code
 * and messages from the start of RAM, the UART registers where the board
 * profile (board.ld, on the search path) puts them, as boot/loader.ld does,
 * with the same shared fragments (uart.ld, code_only.ld; -L boot).
 */
INCLUDE board.ld
INCLUDE uart.ld

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(console_printf)

SECTIONS
{
  . = 0x80001000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }

  INCLUDE code_only.ld
}

ASSERT(SIZEOF(.forbidden) == 0, "the console has variables or constructors")
