// XSTART: checks the start-up state that the extender's interface gives a
// program, before any code of its own has changed a register, and ends
// with an exit code of one bit per difference found:
//   1  a general register other than ESP is not 0
//   2  IF is clear or DF is set
//   4  DS, ES and SS are not one selector, other than CS; or FS or GS is
//      not the null selector
//   8  ESP is not the stack's top that the module names (_stacktop)
asm(R"(
	.pushsection .text.start,"ax"
	.globl _start
_start:
	pushl %eax
	orl %ebx, (%esp)
	orl %ecx, (%esp)
	orl %edx, (%esp)
	orl %esi, (%esp)
	orl %edi, (%esp)
	orl %ebp, (%esp)
	popl %ebx
	xorl %eax, %eax
	testl %ebx, %ebx
	jz 1f
	orb $1, %al
1:	pushfl
	popl %ebx
	andl $0x600, %ebx
	cmpl $0x200, %ebx
	je 1f
	orb $2, %al
1:	movw %ds, %bx
	movw %es, %cx
	movw %ss, %dx
	cmpw %bx, %cx
	jne 2f
	cmpw %bx, %dx
	jne 2f
	movw %cs, %cx
	cmpw %bx, %cx
	je 2f
	movw %fs, %cx
	testw %cx, %cx
	jnz 2f
	movw %gs, %cx
	testw %cx, %cx
	jz 1f
2:	orb $4, %al
1:	cmpl $_stacktop, %esp
	je 1f
	orb $8, %al
1:	movb $0x4C, %ah
	int $0x21
3:	jmp 3b
	.popsection
)");
