/*
 * The loader's entry and the two pieces of the boot stage that must be written
 * in assembly: startup, which runs before any stack or variable exists, and the
 * shell of boot_main, which owns the argument registers and the jump into the
 * kernel. Also cache_sync_range, the one routine that issues cache operations.
 *
 * Every instruction here is placed by hand: .set noreorder, because startup's
 * run-address probe needs the instruction right after its delay slot, and the
 * hand-off must not have the assembler put anything between restoring the
 * registers and the jump. .set noat, so that no macro may borrow $at: startup
 * touches temporary registers only, and $at is the assembler's.
 */
#define CP0_COUNT	$9
#define CP0_COMPARE	$11
#define CP0_STATUS	$12
#define CP0_CAUSE	$13
#define CP0_CONFIG	$16
#define CP0_WATCHLO	$18
#define CP0_WATCHHI	$19

#define STATUS_CU0	0x10000000	/* coprocessor 0 usable */
#define STATUS_LOW5	0x1f		/* IE, EXL, ERL and the two KSU bits */
#define CONFIG_K0_MASK	0xfffffff8	/* everything but the KSEG0 cache mode */
#define CONFIG_K0_WB	3		/* KSEG0 cacheable, non-coherent, write-back */

#define Hit_Invalidate_I	0x10
#define Hit_Writeback_Inv_D	0x15
#define CACHE_LINE		32

/*
 * Both cache passes: for every 32-byte line from the line of \line up to, not
 * including, the line of \stop, write the line back and invalidate it in the
 * data cache, then invalidate it in the instruction cache. The test comes first,
 * so equal lines do nothing. \mask is scratch.
 */
	.macro	sync_lines line, stop, mask
	addiu	\mask, $zero, -CACHE_LINE
	and	\line, \line, \mask
	b	2f
	 and	\stop, \stop, \mask
1:	cache	Hit_Writeback_Inv_D, 0(\line)
	cache	Hit_Invalidate_I, 0(\line)
	addiu	\line, \line, CACHE_LINE
2:	bne	\line, \stop, 1b
	 nop
	.endm

	.set	noreorder
	.set	noat

/*
 * startup: entered by a jump from the boot monitor at whatever address it loaded
 * the image (the load address on the board), in kernel mode, with the boot
 * monitor's four argument words in a0-a3. Never returns; ends in a jump to
 * boot_main at its link address.
 *
 * Up to that jump the code must run at any address: control moves by
 * PC-relative branches only, link addresses serve as data, and the only memory
 * read relative to the run address is the copy's source. It writes temporary
 * registers, sp, and ra (by the probe) and nothing else: the argument, result,
 * saved, gp, fp and k0/k1 registers and hi/lo reach boot_main untouched.
 */
	.section .text.entry, "ax"
	.globl	startup
	.ent	startup
startup:
	/* A known processor state. */
	mtc0	$zero, CP0_WATCHLO	/* first watch pair off */
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE	/* no soft interrupts, general vector, Count runs */
	mfc0	$t0, CP0_STATUS
	li	$t1, STATUS_CU0 | STATUS_LOW5
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_LOW5	/* CU0 set; kernel mode, interrupts off; rest kept */
	mtc0	$t0, CP0_STATUS
	ehb				/* the new Status holds before Config is read */
	mfc0	$t0, CP0_CONFIG
	li	$t1, CONFIG_K0_MASK
	and	$t0, $t0, $t1
	ori	$t0, $t0, CONFIG_K0_WB
	mtc0	$t0, CP0_CONFIG
	nop
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE	/* also drops a pending timer interrupt */
	ehb				/* all CP0 writes above take effect before the copy */

	/* Where are we? ra gets the run address of probe. */
	la	$t0, probe
	bal	probe
	 nop
probe:
	subu	$t1, $ra, $t0		/* relocation offset, modulo 2^32 */
	beq	$t1, $zero, clear	/* already at the link address: no copy */
	 nop

	/* Copy the image and its tail up to globals_start, ascending, word by word.
	 * The loaded copy lies apart from the link range (the image build checks
	 * it), so no overlap test. The end test is signed: both lie in KSEG0. */
	la	$t2, image_link_addr
	la	$t3, globals_start
	addu	$t4, $t2, $t1
1:	lw	$t5, 0($t4)
	addiu	$t4, $t4, 4
	sw	$t5, 0($t2)
	addiu	$t2, $t2, 4
	slt	$t5, $t2, $t3
	bne	$t5, $zero, 1b
	 nop

	/* Make instruction fetches at the link address see the copy. globals_start
	 * is on a line, so leaving out its line loses no copied byte. */
	la	$t2, image_link_addr
	la	$t3, globals_start
	sync_lines $t2, $t3, $t4
	sync				/* the write-backs complete before the jump fetches the copy */

clear:
	la	$t2, globals_start
	la	$t3, globals_end
	b	2f
	 nop
1:	sw	$zero, 0($t2)
	addiu	$t2, $t2, 4
2:	bne	$t2, $t3, 1b
	 nop

	/* The 16 bytes under stack_top are boot_main's argument save area. */
	la	$sp, stack_top - 16
	la	$t0, boot_main
	jr	$t0			/* to the link address: no link, ra keeps the probe */
	 nop
	.end	startup

/*
 * boot_main(a0, a1, a2, a3): the main sequence, entered by a jump from startup
 * with sp at stack_top - 16. Never returns. It keeps the boot monitor's words
 * and ra in its frame while boot_prepare_kernel runs the sequence, then gives
 * them back and enters the kernel with the frame released. boot_prepare_kernel
 * is an ordinary function, so the saved registers, gp and fp come back as they
 * were; k0 and k1 the compiled code never touches.
 */
#define FRAME		40		/* callee's argument area, a0-a3, ra; 8-aligned */
#define FRAME_ARGS	16
#define FRAME_RA	32

	.section .text.boot_main, "ax"
	.globl	boot_main
	.ent	boot_main
boot_main:
	addiu	$sp, $sp, -FRAME
	sw	$a0, FRAME_ARGS + 0($sp)
	sw	$a1, FRAME_ARGS + 4($sp)
	sw	$a2, FRAME_ARGS + 8($sp)
	sw	$a3, FRAME_ARGS + 12($sp)
	sw	$ra, FRAME_RA($sp)	/* before the jal replaces it */
	jal	boot_prepare_kernel	/* returns the kernel's entry, or halts */
	 nop
	lw	$a0, FRAME_ARGS + 0($sp)
	lw	$a1, FRAME_ARGS + 4($sp)
	lw	$a2, FRAME_ARGS + 8($sp)
	lw	$a3, FRAME_ARGS + 12($sp)
	lw	$ra, FRAME_RA($sp)
	jr	$v0			/* into the kernel: no link */
	 addiu	$sp, $sp, FRAME
	.end	boot_main

/*
 * cache_sync_range(line, stop): makes the caches consistent over the lines from
 * the line of `line` up to, not including, the line of `stop`; no sync.
 */
	.section .text.cache_sync_range, "ax"
	.globl	cache_sync_range
	.ent	cache_sync_range
cache_sync_range:
	sync_lines $a0, $a1, $t0
	jr	$ra
	 nop
	.end	cache_sync_range
