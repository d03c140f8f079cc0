/*
 * The console's UART registers, from the board profile's uart_base and
 * uart_reg_stride: THR is register 0, LSR register 5. INCLUDEd after board.ld
 * by every script that prints; found on the search path (-L boot).
 */
uart_thr = uart_base + 0 * uart_reg_stride;
uart_lsr = uart_base + 5 * uart_reg_stride;
