/* The switches between protected mode and real mode: the real-mode call
   that the services make for every DOS call, BIOS call and reflected
   interrupt, and the start of the program. */
#include "xdefs.h"

	.section .note.GNU-stack,"",@progbits

	.text
	.code32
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
	movl $RMSIZE, %ecx
	rep movsb
	movl %esp, pmesp
	str rmtr
	cmpb $XVCPI, xmode
	je vdown
	/* Down, raw: through 16-bit protected mode to real mode. */
	ljmp $SCODE16, $1f
	.code16
1:	movw $SDATA16, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %fs
	movw %ax, %gs
	movw %ax, %ss
	movl $rmstacktop, %esp
	movl %cr0, %eax
	andb $(0xFF ^ CR0PE), %al
	movl %eax, %cr0
	pushw %cs:xseg
	pushw $2f
	lretw
2:	lidtl rmidtr
	/* Real mode, or virtual 8086 mode through the server. */
rmside:
	movw %cs, %ax
	movw %ax, %ds
	movw %ax, %ss
	movl $rmstacktop, %esp
	/* The caller's stack when it gave one. */
	movw rmarea+RMSP, %ax
	orw rmarea+RMSS, %ax
	jz 3f
	movw rmarea+RMSS, %ss
	movzwl rmarea+RMSP, %esp
3:	movl rmarea+RMIP, %eax
	movl %eax, rmtarget
	movw rmarea+RMFLAGS, %ax
	cmpb $0, rmintlike
	je 4f
	/* As INT does: the flags for the handler's IRET, then IF and TF clear. */
	pushw %ax
	andw $FLINTMASK, %ax
4:	pushw %ax
	movw rmarea+RMES, %es
	movw rmarea+RMFS, %fs
	movw rmarea+RMGS, %gs
	movl rmarea+RMEDI, %edi
	movl rmarea+RMESI, %esi
	movl rmarea+RMEBP, %ebp
	movl rmarea+RMEBX, %ebx
	movl rmarea+RMEDX, %edx
	movl rmarea+RMECX, %ecx
	movl rmarea+RMEAX, %eax
	movw rmarea+RMDS, %ds
	popf
	lcallw *%cs:rmtarget
	pushf
	popw %cs:rmarea+RMFLAGS
	movl %edi, %cs:rmarea+RMEDI
	movl %esi, %cs:rmarea+RMESI
	movl %ebp, %cs:rmarea+RMEBP
	movl %ebx, %cs:rmarea+RMEBX
	movl %edx, %cs:rmarea+RMEDX
	movl %ecx, %cs:rmarea+RMECX
	movl %eax, %cs:rmarea+RMEAX
	movw %es, %cs:rmarea+RMES
	movw %ds, %cs:rmarea+RMDS
	movw %fs, %cs:rmarea+RMFS
	movw %gs, %cs:rmarea+RMGS
	cli
	movw %cs, %ax
	movw %ax, %ds
	/* Up: a program started meanwhile may have loaded tables of its own;
	   the task register comes from a descriptor that is not busy. */
	movzwl rmtr, %ebx
	andb $(0xFF ^ DTSSBUSY), gdt+5(%bx)
	cmpb $XVCPI, xmode
	je vup
	lgdtl gdtr
	lidtl pmidtr
	movl %cr0, %eax
	orb $CR0PE, %al
	movl %eax, %cr0
	ljmpl $SXCODE, $6f
	/* Up through the server, which loads the tables, the page tables and
	   the task register. */
vup:	movw %bx, vcpisw+VSWTR
	movl $6f, vcpisw+VSWEIP
	movl vcpiswlin, %esi
	movw $0xDE0C, %ax
	int $0x67
	/* Back here: the server refused the switch, with the program's state
	   and pages where this mode cannot reach them. */
	jmp vcpifailed
	.code32
6:	movw $SXDATA, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movl pmesp, %esp
	/* The task register loaded by the extender itself, whatever a server
	   did with it: the return from a fault task needs the CPU's own state
	   of the tasks. */
	movzwl rmtr, %eax
	andb $(0xFF ^ DTSSBUSY), gdt+5(%eax)
	ltr %ax
	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	movl 24(%esp), %edi
	movl $rmarea, %esi
	movl $RMSIZE, %ecx
	rep movsb
	popfl
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret

	/* Down through the server: its far call takes the segment registers,
	   the stack and the entry of virtual 8086 mode from a frame on the
	   stack, and DS flat. */
vdown:
	movzwl xseg, %eax
	pushl %eax			/* GS */
	pushl %eax			/* FS */
	pushl %eax			/* DS */
	pushl %eax			/* ES */
	pushl %eax			/* SS */
	pushl $rmstacktop		/* ESP */
	pushl $FLRESV			/* EFLAGS */
	pushl %eax			/* CS */
	pushl $rmside			/* EIP */
	movw $SFLATDATA, %ax
	movw %ax, %ds
	movw $0xDE0C, %ax
	lcall *%cs:vcpientry

/* void enterprog(u32 eip, u32 esp): nothing goes on the program's stack;
   interrupts come on with the far jump to its first instruction (under a
   DPMI host they stay on). */
	.globl enterprog
enterprog:
	movl 4(%esp), %eax
	movl %eax, progentry
	movw selflatcode, %ax
	movw %ax, progentry+4
	movl 8(%esp), %eax
	movl %eax, progesp
	movw selflatdata, %ax
	movw %ax, progss
	/* Under a DPMI host the host's table and its interrupts: nothing to
	   load, and IF stays on. */
	cmpb $XDPMI, xmode
	je 1f
	cli
	lidt pmidtr
1:	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	xorl %ebx, %ebx
	xorl %ecx, %ecx
	xorl %edx, %edx
	xorl %esi, %esi
	xorl %edi, %edi
	xorl %ebp, %ebp
	pushl $(FLIF | FLRESV)
	popfl
	movw %cs:progss, %ss
	movl %cs:progesp, %esp
	movw %cs:progss, %ds
	movw %cs:progss, %es
	ljmpl *%cs:progentry

/* ------------------------------------------------------------- data */

	.data
	.balign 4
	.globl gdtr, pmidtr
gdtr:	.word 0
	.long 0
	.balign 4
pmidtr:	.word 0
	.long 0
	.balign 4
rmidtr:	.word 0x3FF
	.long 0

	.bss
	.balign 4
pmesp:	.long 0
rmtarget: .long 0
progentry: .long 0
	.word 0
progss:	.word 0
progesp: .long 0
rmtr:	.word 0
rmintlike: .byte 0
	.balign 4
rmarea:	.skip RMSIZE
