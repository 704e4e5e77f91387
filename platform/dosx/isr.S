/* The entries of all 256 interrupt vectors, which call intr on the
   extender's stack, and the tasks of the double fault and the stack fault. */
#include "xdefs.h"

	.section .note.GNU-stack,"",@progbits

/* Each vector's entry pushes an error code (the CPU's, or 0) and the vector
   number, then all registers, and calls intr on the extender's stack. Of
   the exceptions with an error code, 17 (alignment check) never arises at
   privilege level 0, so its vector is the BIOS's INT 11h, with none. Where
   the interrupt controllers keep their real-mode vectors, 08h-0Fh are both
   exceptions and the first controller's interrupts: its in-service register
   tells them apart, and an interrupt is passed on as vector + 100h. Where a
   VCPI server has moved them, their interrupts have entries of their own. */
	.text
	.code32
	.altmacro

	/* inservice IRQ: ZF clear when the first controller has IRQ (0-7) in
	   service. Reads its in-service register, then selects the request
	   register again, which the BIOS expects to read; AX is lost. */
	.macro inservice irq
	movb $PICREADISR, %al
	outb %al, $PIC1CMD
	inb $PIC1CMD, %al
	movb %al, %ah
	movb $PICREADIRR, %al
	outb %al, $PIC1CMD
	testb $(1 << (\irq)), %ah
	.endm

	.macro entry v
isr\v:
	.if (\v >= 8) && (\v <= 15)
	cmpb $8, %cs:picmaster
	jne 1f
	pushl %eax
	inservice (\v - 8)
	popl %eax
	jz 1f
	pushl $0
	pushl $(\v + 0x100)
	jmp common
1:
	.if (\v == 9) || (\v == 15)
	pushl $0
	.endif
	pushl $\v
	jmp common
	.else
	pushl $0
	pushl $\v
	jmp common
	.endif
	.endm

	/* each M, FROM, TO: the macro M for each number from FROM to TO - 1
	   (in runs of 64 at most, as macros nest only so deep). */
	.macro each m, from, to
	.if \to - \from
	\m %from
	each \m, %(from + 1), \to
	.endif
	.endm

	.macro isrlong v
	.long isr\v
	.endm

	each entry, 0, 64
	each entry, 64, 128
	each entry, 128, 192
	each entry, 192, 256

	/* The entries of IRQ 0 to 15 when a server has moved the controllers
	   to other vectors: each is passed on to its real-mode vector. */
	.macro irq k
irq\k:
	pushl $0
	.if \k < 8
	pushl $(0x108 + \k)
	.else
	pushl $(0x170 + \k - 8)
	.endif
	jmp common
	.endm

	.macro irqlong k
	.long irq\k
	.endm

	each irq, 0, 16

common:
	pushal
	pushl %ds
	pushl %es
	pushl %fs
	pushl %gs
	movl %esp, %eax
	movl %esp, %ebx
	movw %ss, %dx
	movzwl %dx, %edx
	movw %cs:selxdata, %cx
	movw %cx, %ds
	movw %cx, %es
	cmpw %cx, %dx
	je 1f
	/* From the program's stack: the frame as an extender pointer (the
	   stack segment's base and ESP, or SP when the segment is 16-bit), and
	   the extender's own stack, free whenever the program runs. The base
	   is in the extender's table, or the host's (0006h). */
	larl %edx, %esi
	testl $0x400000, %esi
	jnz 2f
	movzwl %ax, %eax
2:	cmpb $XDPMI, xmode
	je 3f
	movl %edx, %esi
	andl $0xFFF8, %esi
	movl gdt+2(%esi), %edi
	andl $0x00FFFFFF, %edi
	movzbl gdt+7(%esi), %esi
	shll $24, %esi
	orl %esi, %edi
	jmp 4f
	/* (The flat stack, base 0, asks nothing of the host, and puts nothing
	   more on the program's stack than the frame.) */
3:	xorl %edi, %edi
	cmpw %cs:selflatdata, %dx
	je 4f
	pushl %eax
	pushl %edx
	pushl %ebx
	movl %edx, %ebx
	movw $0x0006, %ax
	int $0x31
	movl %ecx, %edi
	shll $16, %edi
	movw %dx, %di
	popl %ebx
	popl %edx
	popl %eax
	movw %ds, %cx
4:	addl %edi, %eax
	subl xbase, %eax
	movw %cx, %ss
	movl $svcstacktop, %esp
1:	pushl %edx
	pushl %ebx
	pushl %eax
	cld
	call intr
	addl $4, %esp
	popl %ebx
	popl %edx
	movw %dx, %ss
	movl %ebx, %esp
	popl %gs
	popl %fs
	popl %es
	popl %ds
	popal
	addl $8, %esp
	iretl

/* The double fault and the stack fault come through task gates, so that
   they run on stacks of their own however bad the program's stack is.
   Their vectors are also those of the first controller's IRQ 0 (the timer)
   and IRQ 4: the task passes such an interrupt on as intr would, returns
   from it to the task it interrupted, and the next one enters it at the
   jump after that IRET. */
	.macro task name, v
	.globl \name
\name:
	cmpb $8, %cs:picmaster
	jne 1f
	inservice (\v - 8)
	jz 1f
	/* A frame for intr that says which IRQ. */
	pushl $0
	pushl $0
	pushl $0
	pushl $0
	pushl $(\v + 0x100)
	pushal
	pushl %ds
	pushl %es
	pushl %fs
	pushl %gs
	pushl %esp
	cld
	call intr
	addl $4, %esp
	popl %gs
	popl %fs
	popl %es
	popl %ds
	popal
	addl $20, %esp
	iretl
	jmp \name
	/* The fault: its error code (none when a program's INT came here). */
1:	popl %eax
	pushl $\v
	jmp taskfault
	.endm

	task dftask, 8
	task sstask, 12

taskfault:
	/* NT off: nothing returns to the task that faulted. */
	pushfl
	andl $~0x4000, (%esp)
	popfl
	pushl %eax
	call xtaskfault
2:	hlt
	jmp 2b

	.section .rodata
	.balign 4
	.globl isrtab
isrtab:
	each isrlong, 0, 64
	each isrlong, 64, 128
	each isrlong, 128, 192
	each isrlong, 192, 256
	.globl irqtab
irqtab:
	each irqlong, 0, 16
	.noaltmacro

