/*
 * Stopping on the product board (and in the CPU emulator, which watches for a
 * branch to itself): an endless loop.
 */
	.text
	.set	noreorder
	.globl	testkernel_stop
	.ent	testkernel_stop
testkernel_stop:
1:	b	1b
	 nop
	.end	testkernel_stop
