/*
 * Stopping QEMU's Malta board: the FPGA's soft-reset register resets the board
 * on 0x42, which QEMU's -no-reboot turns into an exit.
 */
	.text
	.set	noreorder
	.globl	testkernel_stop
	.ent	testkernel_stop
testkernel_stop:
	li	$t0, 0xbf000500		/* SOFTRES, physical 0x1f000500, through KSEG1 */
	li	$t1, 0x42		/* GORESET */
	sw	$t1, 0($t0)
1:	b	1b			/* until the reset takes effect */
	 nop
	.end	testkernel_stop
