/*
 * Output sections for an image of code and read-only data only, INCLUDEd inside
 * SECTIONS (found on the search path, -L boot). Everything that would need RAM
 * set up, a GOT or startup work lands in .forbidden, which the including script
 * ASSERTs empty; what never belongs in the image is dropped. Only
 * output-section statements may stand here.
 */
.forbidden (NOLOAD) : {
  *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
  *(.init_array* .fini_array* .ctors* .dtors* .preinit_array* .got* .eh_frame*)
}

/DISCARD/ : {
  *(.comment) *(.note .note.*) *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo)
  *(.pdr) *(.gnu.attributes) *(.mdebug.*) *(.gptab.*)
}
