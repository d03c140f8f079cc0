/* QEMU's Malta board, for whole-system tests: the FPGA UART is a 16550 at
 * physical 0x1f000900 with its registers 8 bytes apart. */
image_load_addr = DEFINED(image_load_addr) ? image_load_addr : 0x80060000;   /* --defsym may move it */
image_link_addr = 0x81800000;
uart_base       = 0xbf000900;
uart_reg_stride = 8;
