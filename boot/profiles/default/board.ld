/* The product board: the boot monitor loads the image at 0x80060000. */
image_load_addr = DEFINED(image_load_addr) ? image_load_addr : 0x80060000;   /* --defsym may move it */
image_link_addr = 0x81800000;
uart_base       = 0xb8020000;   /* 16550 at physical 0x18020000, through KSEG1 */
uart_reg_stride = 4;            /* registers 4 bytes apart */
