/* Start-up of a real-mode DOS program of the tiny model, the far call into
   DOS's program loader, and the trampoline that moves a program loaded in
   place down onto the launcher's memory and enters it. */
	.code16

	.section .text.start,"ax"
	.globl _start
/* DOS enters with DS = ES = the PSP and SS:SP from the header. The C++ code
   needs DS = ES = SS = CS, the direction flag clear and the top half of ESP
   zero (it addresses through ESP). */
_start:
	cld
	movw %es, %dx
	movw %cs, %ax
	movw %ax, %ds
	movw %ax, %es
	movzwl %sp, %esp
	movw $_bss, %di
	movw $_bssend, %cx
	subw %di, %cx
	xorb %al, %al
	rep stosb
	movw %dx, pspseg
	/* Give back to DOS all memory beyond the image, data and stack. */
	movw %dx, %es
	movw $_paras, %bx
	movb $0x4a, %ah
	int $0x21
	movw %cs, %ax
	movw %ax, %es
	calll dosmain
	movw $0x4cff, %ax
	int $0x21

	.section .note.GNU-stack,"",@progbits

	.text
/* int dosexec(unsigned ax, const char *name, void *block): INT 21h function
   4Bh with AX, DS:DX = name and ES:BX = block. Gives 0, or the DOS error
   code. A started program may change every register, so SS:ESP are kept in
   the code segment and DS, ES and the direction flag are set anew. */
	.globl dosexec
dosexec:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 20(%esp), %eax
	movl 24(%esp), %edx
	movl 28(%esp), %ebx
	movl %esp, %cs:savedesp
	int $0x21
	movw %cs, %cx
	cli
	movw %cx, %ss
	movl %cs:savedesp, %esp
	sti
	movw %cx, %ds
	movw %cx, %es
	cld
	jc 1f
	xorw %ax, %ax
1:	movzwl %ax, %eax
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	retl

savedesp:
	.long 0

/* The trampoline. It is copied, with its parameters filled in, to the top
   of the program's memory block and entered there by a far jump to offset
   0. It copies tcount paragraphs from segment tsrc down to segment tdst
   (tdst < tsrc, so a forward copy is safe), sets DS = ES = tpsp and SS:SP,
   and jumps to the entry. Its stack is its own paragraphs' top (TSTACK); the
   linker script checks that the code leaves it room. */
	.globl tramp, trampend, tparm
	.set TSTACK, 0x200
tramp:
	cli
	movw %cs, %ax
	movw %ax, %ss
	movw $TSTACK, %sp
	sti
	cld
	movw %cs:tsrc-tramp, %ds
	movw %cs:tdst-tramp, %es
	movw %cs:tcount-tramp, %dx
1:	testw %dx, %dx
	jz 3f
	movw $0x800, %bx
	cmpw %bx, %dx
	jae 2f
	movw %dx, %bx
2:	movw %bx, %cx
	shlw $3, %cx
	xorw %si, %si
	xorw %di, %di
	rep movsw
	movw %ds, %ax
	addw %bx, %ax
	movw %ax, %ds
	movw %es, %ax
	addw %bx, %ax
	movw %ax, %es
	subw %bx, %dx
	jmp 1b
3:	movw %cs:tpsp-tramp, %ax
	movw %ax, %ds
	movw %ax, %es
	cli
	movw %cs:tss-tramp, %ss
	movw %cs:tsp-tramp, %sp
	sti
	xorl %eax, %eax
	xorl %ebx, %ebx
	xorl %ecx, %ecx
	xorl %edx, %edx
	xorl %esi, %esi
	xorl %edi, %edi
	xorl %ebp, %ebp
	ljmpw *%cs:tip-tramp
	.balign 2
/* Filled in by the caller; the layout of struct Tparm. */
tparm:
tsrc:	.word 0
tdst:	.word 0
tcount:	.word 0
tpsp:	.word 0
tss:	.word 0
tsp:	.word 0
tip:	.word 0
tcs:	.word 0
trampend:
