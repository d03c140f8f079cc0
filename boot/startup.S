/*
 * Entry of the boot image (first version: enough to link the map).
 * Entered by a jump from the boot monitor; never returns.
 */
	.section .text.entry, "ax"
	.set	noreorder		/* delay slots are filled by hand */
	.globl	startup
	.ent	startup
startup:
	la	$sp, stack_top - 16
	la	$t0, boot_main
	jr	$t0
	 nop
	.end	startup
