/* The extender's real-mode part: the start-up with its CPU checks, the
   first switch to protected mode, and the real-mode hooks of INT 15h, 23h
   and 24h. The image is one segment (tiny model): its real-mode offsets are
   the offsets of its 32-bit code and data, whose selectors have the image's
   linear address as their base. */
#include "xdefs.h"

	.section .note.GNU-stack,"",@progbits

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
	/* A 386. The test left NT and IOPL set: in protected mode NT would
	   make the next IRET a task switch. */
	pushl $FLRESV
	popfl

	movzwl %sp, %esp
	movw %es, %dx
	movw %ds, %ax
	movw %ax, %es
	/* The .bss by doublewords: x.ld aligns both its ends to 16. */
	movw $_bss, %di
	movw $_bssend, %cx
	subw %di, %cx
	shrw $2, %cx
	xorl %eax, %eax
	rep stosl
	movw %dx, pspseg
	movw %cs, xseg
	movw %cs, %ax
	addw $_xferpara, %ax
	movw %ax, xferseg

	/* The descriptor table and the images of GDTR and IDTR; a DPMI host
	   to switch through; in virtual 8086 mode (under a memory manager or
	   a multitasker) a VCPI server to switch through, or the refusal. */
	calll boot16

	cmpb $XDPMI, xmode
	je hostenter
	cli
	cmpb $XVCPI, xmode
	je 1f
	lgdtl gdtr
	movl %cr0, %eax
	orb $CR0PE, %al
	movl %eax, %cr0
	ljmpl $SXCODE, $pmstart
1:	movl vcpiswlin, %esi
	movw $0xDE0C, %ax
	int $0x67
	/* Back here: the server refused the switch. */
	jmp vcpifailed

no386:
	movw $msg386, %dx
	movw $msg386end - msg386, %cx
	jmp refuse

msg386:	.ascii "dos4gw.exe: a 386 or later is needed\r\n"
msg386end:

	/* The refusal of a failed server, which a switch refused later
	   reaches too (switch.S): in the image for good, where the start-up
	   above is not (x.ld lays the transfer buffer over it). */
	.section .text16,"ax"
	.globl vcpifailed
vcpifailed:
	movw $msgvcpi, %dx
	movw $msgvcpiend - msgvcpi, %cx
	.globl refuse
refuse:
	movw $2, %bx
	movb $0x40, %ah
	int $0x21
	movw $0x4C00 + XCPU, %ax
	int $0x21

msgvcpi: .ascii "dos4gw.exe: the VCPI server failed\r\n"
msgvcpiend:

	/* Protected mode, with the extender's tables (and under VCPI its page
	   tables and task register) loaded. */
	.text
	.code32
	.globl pmstart
pmstart:
	movw $SXDATA, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movl $svcstacktop, %esp
	pushl $FLRESV
	popfl
	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	/* The task register loaded by the extender itself, whatever a server
	   did with it. */
	andb $(0xFF ^ DTSSBUSY), gdt+STSS+5
	movw $STSS, %ax
	ltr %ax
	call xmain
1:	hlt
	jmp 1b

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
	movb $ABORTCTRLC, %cs:abortreq
	iret
/* A critical error: the call fails, and the extender ends the program. */
hook24:
	movb $ABORTCRIT, %cs:abortreq
	movb $3, %al
	iret

/* ------------------------------------------------------------- data */

	/* The selectors that code and programs use, as this table has them;
	   a DPMI host's take their place (dpmic.S). In this order. */
	.data
	.balign 2
	.globl selflatcode, selflatdata, selxcode, selxdata, selpsp
selflatcode: .word SFLATCODE
selflatdata: .word SFLATDATA
selxcode: .word SXCODE
selxdata: .word SXDATA
selpsp:	.word SPSP

	.bss
	.balign 16
	.globl xbase, xseg, pspseg, xferseg, abortreq, below15, old15
	.globl gdt, idt, tss, svcstacktop, dfstacktop, ssstacktop
	.globl xmode, picmaster, picslave, pagedir, vcpisw, vcpiswlin, vcpientry
gdt:	.skip NGDT * 8
idt:	.skip 256 * 8
tss:	.skip NTSS * TSSSIZE
xbase:	.long 0
old15:	.long 0
pagedir: .long 0	/* under VCPI: the page directory's linear address */
vcpiswlin: .long 0	/* and that of the switch structure */
vcpisw:	.skip VSWSIZE
	.balign 4
vcpientry: .skip 6	/* the server's protected-mode entry (offset, selector) */
xmode:	.byte 0
picmaster: .byte 0	/* the vectors of the interrupt controllers' IRQ 0 and 8 */
picslave: .byte 0
xseg:	.word 0
pspseg:	.word 0
xferseg: .word 0
below15: .word 0
abortreq: .byte 0

	/* The real-mode stack, the transfer buffer and the stacks of the
	   32-bit code, which x.ld places after the .bss, not cleared; all but
	   the first lie past the 64 KiB that real-mode code reaches. */
	.section .rmstack,"aw",@nobits
	.skip RMSTACK
	.globl rmstacktop
rmstacktop:
	.section .xfer,"aw",@nobits
	.globl _xfer
_xfer:	.skip XFER
	.section .stacks,"aw",@nobits
	.skip SVCSTACK
svcstacktop:
	.skip TASKSTACK
dfstacktop:
	.skip TASKSTACK
ssstacktop:
