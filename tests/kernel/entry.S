/*
 * Entry of the test kernel: its first byte, where the loader (or an emulator's
 * boot monitor) jumps. Captures the registers a kernel is handed, before any of
 * them is touched, then runs testkernel_main on a stack of its own. Only $t0 and
 * $t1 are used here; the loader gives them no defined values.
 *
 * Offset 8 holds the header that the host tool fills in when it pads the image:
 * the magic "CVTK", the padded size and the CRC-32 of the padded image taken
 * with size and CRC read as zero. Both words are zero in the linked image.
 */
#define CP0_COUNT	$9
#define CP0_COMPARE	$11
#define CP0_STATUS	$12
#define CP0_CAUSE	$13
#define CP0_CONFIG	$16
#define CP0_WATCHLO	$18
#define CP0_WATCHHI	$19

	.section .text.entry, "ax"
	.set	noreorder		/* delay slots are filled by hand */
	.globl	testkernel_entry
	.globl	testkernel_header
	.ent	testkernel_entry
testkernel_entry:
	b	capture
	 mfc0	$t1, CP0_COUNT		/* first of all: Count tells what the boot cost */

testkernel_header:
	.ascii	"CVTK"
	.word	0			/* size, stored by the host tool */
	.word	0			/* expected CRC, stored by the host tool */

/* entry_state, in the order of the report: a0-a3, s0-s7, gp sp fp ra k0 k1,
 * status cause config count compare watchlo watchhi. */
capture:
	lui	$t0, %hi(entry_state)
	addiu	$t0, $t0, %lo(entry_state)
	sw	$a0, 0($t0)
	sw	$a1, 4($t0)
	sw	$a2, 8($t0)
	sw	$a3, 12($t0)
	sw	$s0, 16($t0)
	sw	$s1, 20($t0)
	sw	$s2, 24($t0)
	sw	$s3, 28($t0)
	sw	$s4, 32($t0)
	sw	$s5, 36($t0)
	sw	$s6, 40($t0)
	sw	$s7, 44($t0)
	sw	$gp, 48($t0)
	sw	$sp, 52($t0)
	sw	$fp, 56($t0)
	sw	$ra, 60($t0)
	sw	$k0, 64($t0)
	sw	$k1, 68($t0)
	sw	$t1, 84($t0)		/* Count, read above */
	mfc0	$t1, CP0_STATUS
	sw	$t1, 72($t0)
	mfc0	$t1, CP0_CAUSE
	sw	$t1, 76($t0)
	mfc0	$t1, CP0_CONFIG
	sw	$t1, 80($t0)
	mfc0	$t1, CP0_COMPARE
	sw	$t1, 88($t0)
	mfc0	$t1, CP0_WATCHLO
	sw	$t1, 92($t0)
	mfc0	$t1, CP0_WATCHHI
	sw	$t1, 96($t0)

	lui	$sp, %hi(testkernel_stack_top)
	addiu	$sp, $sp, %lo(testkernel_stack_top)
	lui	$t0, %hi(testkernel_main)
	addiu	$t0, $t0, %lo(testkernel_main)
	jr	$t0			/* never returns */
	 nop
	.end	testkernel_entry
