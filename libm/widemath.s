@ The long double entry points of the ARM math library. Here long double is the 64-bit double
@ format and the base procedure-call standard passes both alike in core registers, so each
@ entry point reuses the double function. Written in assembly because the exact instructions
@ are the point: a C compiler is free to turn copysignl into VFP instructions, and nothing
@ but assembly promises that a forwarder is one tail branch and nothing more.

	.syntax unified
	.arch armv7-a
	.fpu vfpv3-d16
	.arm

@ modfl keeps the stack 8-byte aligned at its call; the linker may rely on that.
	.eabi_attribute Tag_ABI_align_preserved, 1

@ Each entry point sits in a section of its own so that a link takes only those it uses.
	.macro entry name
	.section .text.\name,"ax",%progbits
	.p2align 2
	.global \name
	.type \name, %function
\name:
	.endm

	.macro forward name, target
	entry \name
	b \target
	.size \name, . - \name
	.endm

@ The sign bit of y (bit 31 of r3) replaces that of x (bit 31 of r1) on the bit pattern alone:
@ no floating-point instruction, so no exception and the payload of a NaN stays.
	entry copysignl
	lsr r3, r3, #31
	bfi r1, r3, #31, #1
	bx lr
	.size copysignl, . - copysignl

	forward fmaxl, fmax
	forward fmodl, fmod
	forward fminl, fmin
	forward ilogbl, ilogb
	forward llrintl, llrint
	forward lrintl, lrint
	forward llroundl, llround
	forward lroundl, lround

@ modf stores its integral part into a local double, copied out to *iptr afterwards.
	entry modfl
	push {r4, lr}
	sub sp, sp, #8
	mov r4, r2
	mov r2, sp
	bl modf
	ldm sp, {r2, r3}
	stm r4, {r2, r3}
	add sp, sp, #8
	pop {r4, pc}
	.size modfl, . - modfl

@ y is rounded to float in the current rounding mode (VCVT follows FPSCR), so the direction
@ is decided against y as a float. d0 is scratch under the calling convention.
	entry nexttowardf
	vmov d0, r2, r3
	vcvt.f32.f64 s0, d0
	vmov r1, s0
	b nextafterf
	.size nexttowardf, . - nexttowardf

	forward powl, pow
	forward roundl, round
	forward sincosl, sincos
	forward tgammal, tgamma
	forward expl, exp
	forward exp2l, exp2
	forward logl, log
	forward log2l, log2

	.section .note.GNU-stack,"",%progbits
