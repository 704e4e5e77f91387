/* The extender's assembly: the real-mode start-up with its CPU checks, the
   descriptor table, the switches between real and protected mode, the
   real-mode hooks of INT 15h, 23h and 24h, and the entries of all 256
   interrupt vectors. The image is one segment (tiny model): its real-mode
   offsets are the offsets of its 32-bit code and data, whose selectors have
   the image's linear address as their base. */

	.set SFLATCODE, 0x08
	.set SFLATDATA, 0x10
	.set SXCODE, 0x18
	.set SXDATA, 0x20
	.set SCODE16, 0x28
	.set SDATA16, 0x30
	.set SPSP, 0x38
	.set NPOOLSEL, 16
	.set STSS, 0x40 + NPOOLSEL * 8
	.set NTSS, 3
	.set TSSSIZE, 104
	.set XCPU, 126

	.section .note.GNU-stack,"",@progbits

/* ------------------------------------------------------------ start-up */

	.section .text16.start,"ax"
	.code16
	.globl _start
/* DOS enters with DS = ES = the PSP and SS:SP from the header. Until the
   CPU is known to be a 386, only 8086 instructions run here. */
_start:
	cld
	movw %cs, %ax
	movw %ax, %ds
	/* An 8086 or 80186 keeps bits 12-15 of FLAGS set. */
	pushf
	popw %ax
	movw %ax, %cx
	andw $0x0FFF, %ax
	pushw %ax
	popf
	pushf
	popw %ax
	andw $0xF000, %ax
	cmpw $0xF000, %ax
	jne 1f
	jmp no386
1:
	/* An 80286 in real mode keeps them clear. */
	orw $0xF000, %cx
	pushw %cx
	popf
	pushf
	popw %ax
	testw $0xF000, %ax
	jnz 1f
	jmp no386
1:
	/* A 386: protection enabled means virtual 8086 mode under a memory
	   manager or a multitasker, where the extender cannot switch modes. */
	smsw %ax
	testb $1, %al
	jz 1f
	jmp v86
1:
	/* The test left NT and IOPL set: in protected mode NT would make the
	   next IRET a task switch. */
	pushl $0x0002
	popfl

	movzwl %sp, %esp
	movw %es, %dx
	movw %ds, %ax
	movw %ax, %es
	movw $_bss, %di
	movw $_bssend, %cx
	subw %di, %cx
	xorb %al, %al
	rep stosb
	movw %dx, pspseg
	movw %cs, xseg
	movw %cs, %ax
	addw $_xferpara, %ax
	movw %ax, xferseg

	/* The bases of the extender's own selectors and of the PSP's. */
	xorl %eax, %eax
	movw %cs, %ax
	shll $4, %eax
	movl %eax, xbase
	movw $SXCODE, %bx
	call setbase
	movw $SXDATA, %bx
	call setbase
	movw $SCODE16, %bx
	call setbase
	movw $SDATA16, %bx
	call setbase
	movzwl pspseg, %eax
	shll $4, %eax
	movw $SPSP, %bx
	call setbase
	movw $STSS, %bx
	movl $tss, %esi
1:	movl xbase, %eax
	addl %esi, %eax
	call setbase
	addl $TSSSIZE, %esi
	addw $8, %bx
	cmpw $STSS + NTSS * 8, %bx
	jb 1b
	movl xbase, %eax
	addl $gdt, %eax
	movl %eax, gdtr+2
	movl xbase, %eax
	addl $idt, %eax
	movl %eax, pmidtr+2

	cli
	lgdtl gdtr
	movl %cr0, %eax
	orb $1, %al
	movl %eax, %cr0
	ljmpl $SXCODE, $pmstart

/* The descriptor at gdt+BX gets the base EAX. */
setbase:
	movw %ax, gdt+2(%bx)
	movl %eax, %ecx
	shrl $16, %ecx
	movb %cl, gdt+4(%bx)
	movb %ch, gdt+7(%bx)
	ret

no386:
	movw $msg386, %dx
	movw $msg386end - msg386, %cx
	jmp refuse
v86:
	movw $msgv86, %dx
	movw $msgv86end - msgv86, %cx
refuse:
	movw $2, %bx
	movb $0x40, %ah
	int $0x21
	movw $0x4C00 + XCPU, %ax
	int $0x21

msg386:	.ascii "dos4gw.exe: a 386 or later is needed\r\n"
msg386end:
msgv86:	.ascii "dos4gw.exe: the CPU is in virtual 8086 mode\r\n"
msgv86end:

	.text
	.code32
pmstart:
	movw $SXDATA, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movl $svcstacktop, %esp
	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	movw $STSS, %ax
	ltr %ax
	call xmain
1:	hlt
	jmp 1b

/* -------------------------------------------------------- real-mode call */

/* void rmcall(Rmregs *r, int intlike): called on the extender's stack with
   interrupts as they are; they stay off until the real-mode side sets the
   flags of r. The registers go through rmarea, which real-mode code reaches
   at the same offset. */
	.globl rmcall
rmcall:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	pushfl
	cli
	movl 24(%esp), %esi
	movl 28(%esp), %eax
	movb %al, rmintlike
	movl $rmarea, %edi
	movl $50, %ecx
	rep movsb
	movl %esp, pmesp
	str rmtr
	ljmp $SCODE16, $1f
	.code16
1:	movw $SDATA16, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %fs
	movw %ax, %gs
	movw %ax, %ss
	movl %cr0, %eax
	andb $0xFE, %al
	movl %eax, %cr0
	pushw %cs:xseg
	pushw $2f
	lretw
2:	movw %cs, %ax
	movw %ax, %ds
	movw %ax, %ss
	movl $rmstacktop, %esp
	lidtl rmidtr
	/* The caller's stack when it gave one. */
	movw rmarea+0x2E, %ax
	orw rmarea+0x30, %ax
	jz 3f
	movw rmarea+0x30, %ss
	movzwl rmarea+0x2E, %esp
3:	movl rmarea+0x2A, %eax
	movl %eax, rmtarget
	movw rmarea+0x20, %ax
	cmpb $0, rmintlike
	je 4f
	/* As INT does: the flags for the handler's IRET, then IF and TF clear. */
	pushw %ax
	andw $0xFCFF, %ax
4:	pushw %ax
	movw rmarea+0x22, %es
	movw rmarea+0x26, %fs
	movw rmarea+0x28, %gs
	movl rmarea+0x00, %edi
	movl rmarea+0x04, %esi
	movl rmarea+0x08, %ebp
	movl rmarea+0x10, %ebx
	movl rmarea+0x14, %edx
	movl rmarea+0x18, %ecx
	movl rmarea+0x1C, %eax
	movw rmarea+0x24, %ds
	popf
	lcallw *%cs:rmtarget
	pushf
	popw %cs:rmarea+0x20
	movl %edi, %cs:rmarea+0x00
	movl %esi, %cs:rmarea+0x04
	movl %ebp, %cs:rmarea+0x08
	movl %ebx, %cs:rmarea+0x10
	movl %edx, %cs:rmarea+0x14
	movl %ecx, %cs:rmarea+0x18
	movl %eax, %cs:rmarea+0x1C
	movw %es, %cs:rmarea+0x22
	movw %ds, %cs:rmarea+0x24
	movw %fs, %cs:rmarea+0x26
	movw %gs, %cs:rmarea+0x28
	cli
	movw %cs, %ax
	movw %ax, %ds
	/* A program started meanwhile may have loaded tables of its own. */
	lgdtl gdtr
	lidtl pmidtr
	movl %cr0, %eax
	orb $1, %al
	movl %eax, %cr0
	ljmpl $SXCODE, $5f
	.code32
5:	movw $SXDATA, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movl pmesp, %esp
	/* The task register again, from a descriptor that is not busy. */
	movzwl rmtr, %eax
	andb $0xFD, gdt+5(%eax)
	ltr %ax
	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	movl 24(%esp), %edi
	movl $rmarea, %esi
	movl $50, %ecx
	rep movsb
	popfl
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret

/* --------------------------------------------------------- the program */

/* void enterprog(u32 eip, u32 esp): nothing goes on the program's stack;
   interrupts come on with the far jump to its first instruction. */
	.globl enterprog
enterprog:
	cli
	movl 4(%esp), %eax
	movl %eax, progentry
	movw $SFLATCODE, progentry+4
	movl 8(%esp), %eax
	movl %eax, progesp
	lidt pmidtr
	movw $SFLATDATA, progss
	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	xorl %ebx, %ebx
	xorl %ecx, %ecx
	xorl %edx, %edx
	xorl %esi, %esi
	xorl %edi, %edi
	xorl %ebp, %ebp
	pushl $0x202
	popfl
	movw %cs:progss, %ss
	movl %cs:progesp, %esp
	movw %cs:progss, %ds
	movw %cs:progss, %es
	ljmpl *%cs:progentry

/* --------------------------------------------------- real-mode hooks */

	.section .text16,"ax"
	.code16
	.globl hook15, hook23, hook24
/* INT 15h function 88h answers only the memory below the extender's. */
hook15:
	cmpb $0x88, %ah
	jne 1f
	movw %cs:below15, %ax
	pushw %bp
	movw %sp, %bp
	andw $0xFFFE, 6(%bp)
	popw %bp
	iret
1:	ljmpw *%cs:old15
/* Ctrl-C during a DOS call: DOS goes on with the call, and the extender
   ends the program when it returns. */
hook23:
	movb $1, %cs:abortreq
	iret
/* A critical error: the call fails, and the extender ends the program. */
hook24:
	movb $2, %cs:abortreq
	movb $3, %al
	iret

/* ------------------------------------------------- interrupt entries */

/* Each vector's entry pushes an error code (the CPU's, or 0) and the vector
   number, then all registers, and calls intr on the extender's stack. Of
   the exceptions with an error code, 17 (alignment check) never arises at
   privilege level 0, so its vector is the BIOS's INT 11h, with none. The
   interrupt controllers keep their real-mode vectors, so 08h-0Fh are both
   exceptions and the first controller's interrupts: its in-service register
   tells them apart, and an interrupt is passed on as vector + 100h. */
	.text
	.code32
	.altmacro
	.macro entry v
isr\v:
	.if (\v >= 8) && (\v <= 15)
	pushl %eax
	movb $0x0B, %al
	outb %al, $0x20
	inb $0x20, %al
	testb $(1 << (\v - 8)), %al
	movb $0x0A, %al
	outb %al, $0x20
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

	.macro entries from, to
	.if \to - \from
	entry %from
	entries %(from + 1), \to
	.endif
	.endm

	.macro tab from, to
	.if \to - \from
	.long isr\from
	tab %(from + 1), \to
	.endif
	.endm

	entries 0, 64
	entries 64, 128
	entries 128, 192
	entries 192, 256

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
	movw $SXDATA, %cx
	movw %cx, %ds
	movw %cx, %es
	cmpw $SXDATA, %dx
	je 1f
	/* From the program's stack: the frame as an extender pointer (the
	   stack segment's base and ESP, or SP when the segment is 16-bit), and
	   the extender's own stack, free whenever the program runs. */
	movl %edx, %esi
	andl $0xFFF8, %esi
	testb $0x40, gdt+6(%esi)
	jnz 2f
	movzwl %ax, %eax
2:	movl gdt+2(%esi), %edi
	andl $0x00FFFFFF, %edi
	movzbl gdt+7(%esi), %esi
	shll $24, %esi
	orl %esi, %edi
	addl %edi, %eax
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
	movb $0x0B, %al
	outb %al, $0x20
	inb $0x20, %al
	movb %al, %ah
	movb $0x0A, %al
	outb %al, $0x20
	testb $(1 << (\v - 8)), %ah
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
	tab 0, 64
	tab 64, 128
	tab 128, 192
	tab 192, 256
	.noaltmacro

/* ------------------------------------------------------------- data */

	.data
	.balign 8
	.globl gdt
gdt:
	.quad 0
	.quad 0x00CF9A000000FFFF	/* flat code */
	.quad 0x00CF92000000FFFF	/* flat data */
	.quad 0x00CF9A000000FFFF	/* extender code, base patched */
	.quad 0x00CF92000000FFFF	/* extender data, base patched */
	.quad 0x00009A000000FFFF	/* 16-bit code for the way down */
	.quad 0x000092000000FFFF	/* 16-bit data for the way down */
	.quad 0x00409200000000FF	/* the PSP */
	.fill NPOOLSEL, 8, 0		/* given out by INT 31h */
	.rept NTSS			/* the tasks: the program's, #DF's, #SS's */
	.quad 0x0000890000000067	/* a 32-bit TSS of 104 bytes, base patched */
	.endr
gdtend:
	.balign 4
gdtr:	.word gdtend - gdt - 1
	.long 0
	.balign 4
pmidtr:	.word 256 * 8 - 1
	.long 0
	.balign 4
rmidtr:	.word 0x3FF
	.long 0

	.bss
	.balign 16
	.globl idt, xbase, xseg, pspseg, xferseg, abortreq, below15, old15, pmidtr
idt:	.skip 256 * 8
xbase:	.long 0
old15:	.long 0
pmesp:	.long 0
rmtarget: .long 0
xseg:	.word 0
pspseg:	.word 0
xferseg: .word 0
below15: .word 0
abortreq: .byte 0
rmintlike: .byte 0
rmtr:	.word 0
rmarea:	.skip 50
	.balign 4
progentry: .long 0
	.word 0
progss:	.word 0
	.balign 4
progesp: .long 0
	.balign 16
svcstack: .skip 0x3000
svcstacktop:
	.globl tss, dfstacktop, ssstacktop
tss:	.skip NTSS * TSSSIZE
	.balign 16
	.skip 0x1000
dfstacktop:
	.skip 0x1000
ssstacktop:
