/* The start-up of a 32-bit DOS program under the extender: flat selectors,
   the stack and a zeroed .bss are the extender's doing (docs/extender.md),
   so the C++ start-up runs at once. */
	.section .text.start,"ax"
	.code32
	.globl _start
_start:
	cld
	call dosmain
1:	hlt
	jmp 1b

	.section .note.GNU-stack,"",@progbits
