/* The extender as a DPMI host's client: the switch through the host's
   entry and the descriptors it takes from the host (16-bit), the start of
   the 32-bit code there, INT 31h for the C++, and the handlers of the
   exceptions, which the host calls with its own frame. The program's INT
   20h, 21h and 27h come to the entries of isr.S (hooked by dpmic.cpp). */
#include "xdefs.h"

	.section .note.GNU-stack,"",@progbits

	.section .text16.start,"ax"
	.code16
	.globl hostenter
/* Real mode, from start.S: the host's switch with AX = 1 (a 32-bit
   client) and ES = the private data it asked for; interrupts on, as the
   flags go on to protected mode, where only the host sets IF. Run once,
   before the transfer buffer that lies over it is used: with the start-up. */
hostenter:
	sti
	movw pspseg, %ax
	movw %ax, %fs
	movw %fs:0x2C, %ax
	movw %ax, hostenv
	movw hostpriv, %es
	movw $1, %ax
	lcallw *hostentry
	jnc 1f
	movw $msgswitch, %dx
	movw $msgswitchend - msgswitch, %cx
	jmp refuse
	/* 16-bit protected mode at the host's privilege level: CS, DS and SS
	   on the image, ES on the PSP, whose environment word the host made a
	   selector; the real-mode segment goes back there, for the program's
	   environment that the extender builds from it. */
1:	movw %es, selpsp
	movw hostenv, %ax
	movw %ax, %es:0x2C
	pushw %ds
	popw %es
	movl xbase, %eax
	movl %eax, desctab+12
	movl %eax, desctab+18
	/* Four descriptors of 4 GiB: the program's flat code and data, the
	   extender's code and data, in the order of selflatcode... */
	xorw %ax, %ax
	movw $4, %cx
	int $0x31
	jc 9f
	movw %ax, %bx
	movw $0x0003, %ax
	int $0x31
	movw %ax, %bp
	movw $selflatcode, %si
	movw $desctab, %di
2:	movw %bx, (%si)
	movw $0x0007, %ax
	movw (%di), %dx
	movw 2(%di), %cx
	int $0x31
	jc 9f
	movw $0x0009, %ax
	movw 4(%di), %cx
	int $0x31
	jc 9f
	movw $0x0008, %ax
	movw $0xFFFF, %cx
	movw %cx, %dx
	int $0x31
	jc 9f
	addw %bp, %bx
	addw $2, %si
	addw $6, %di
	cmpw $selpsp, %si
	jb 2b
	movw selxcode, %ax
	movw %ax, hostjump+4
	ljmpl *hostjump
	/* The host gives no such descriptors: the refusal, through DOS in
	   real mode, and the end from protected mode. */
9:	movw $msgflat, hostregs+RMEDX
	movw $msgflatend - msgflat, hostregs+RMECX
	movw $2, hostregs+RMEBX
	movw $0x4000, hostregs+RMEAX
	movw xseg, %ax
	movw %ax, hostregs+RMDS
	movl $hostregs, %edi
	movw $0x0300, %ax
	movw $0x21, %bx
	xorw %cx, %cx
	int $0x31
	movw $0x4C00 + XCPU, %ax
	int $0x21

msgswitch: .ascii "dos4gw.exe: the DPMI host refused the switch\r\n"
msgswitchend:
msgflat: .ascii "dos4gw.exe: the DPMI host gives no flat 4 GiB segments\r\n"
msgflatend:

	.text
	.code32
/* 32-bit, on the extender's selectors. */
hoststart:
	movw selxdata, %ax
	movw %ax, %ds
	movw %ax, %es
	movw %ax, %ss
	movl $svcstacktop, %esp
	xorl %eax, %eax
	movw %ax, %fs
	movw %ax, %gs
	call xmain

/* int int31(u32 eax, u32 ebx, u32 ecx, u32 edx, u32 esi, u32 edi) */
	.globl int31
int31:
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 16(%esp), %eax
	movl 20(%esp), %ebx
	movl 24(%esp), %ecx
	movl 28(%esp), %edx
	movl 32(%esp), %esi
	movl 36(%esp), %edi
	int $0x31
	movl %eax, hostout
	movl %ebx, hostout+4
	movl %ecx, hostout+8
	movl %edx, hostout+12
	movl %esi, hostout+16
	movl %edi, hostout+20
	sbbl %eax, %eax
	popl %edi
	popl %esi
	popl %ebx
	ret

/* void hostexit(u32 status) */
	.globl hostexit
hostexit:
	movb 4(%esp), %al
	movb $0x4C, %ah
	int $0x21

/* The exceptions' handlers, called by the host on its stack with the
   registers of the code that faulted and its frame: the return to the
   host, the error code, EIP, CS, EFLAGS, ESP and SS. The stub of each
   exception pushes its vector; the common part keeps
   what the report needs and resumes the host's frame at hostfault on the
   extender's stack, which reports and ends as every fault does. */
	.globl excstubs
excstubs:
	.irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14
	/* pushl $v, then a short jmp: four bytes each, as dpmic.cpp finds
	   them. */
	.byte 0x6A, \v, 0xEB, exccommon - . - 1
	.endr
exccommon:
	pushl %ds
	pushl %eax
	movw %cs:selxdata, %ax
	movw %ax, %ds
	movl 8(%esp), %eax
	movl %eax, hostframe+FRVEC
	movl 20(%esp), %eax
	movl %eax, hostframe+FRVEC+4
	movl 24(%esp), %eax
	movl %eax, hostframe+FRVEC+8
	movl 28(%esp), %eax
	movl %eax, hostframe+FRVEC+12
	movl 32(%esp), %eax
	movl %eax, hostframe+FRVEC+16
	movl $hostfault32, 24(%esp)
	movzwl selxcode, %eax
	movl %eax, 28(%esp)
	movl $svcstacktop, 36(%esp)
	movzwl selxdata, %eax
	movl %eax, 40(%esp)
	popl %eax
	popl %ds
	addl $4, %esp
	lret
hostfault32:
	movw %ss, %ax
	movw %ax, %ds
	movw %ax, %es
	pushl $hostframe
	call hostfault

	.data
	.balign 2
/* Each of the four descriptors: its base (the two bases of the
   extender's filled in), and its access rights for 0009h. */
desctab:
	.long 0
	.word 0xC0FA
	.long 0
	.word 0xC0F2
	.long 0
	.word 0xC0FA
	.long 0
	.word 0xC0F2
hostjump: .long hoststart
	.word 0

	.bss
	.balign 4
	.globl hostentry, hostpriv, hostout
hostout: .skip 24	/* the registers INT 31h gave (int31) */
hostentry: .long 0	/* the host's switch entry (offset, segment) */
hostframe: .skip FRVEC + 20
hostregs: .skip RMSIZE
hostpriv: .word 0	/* the segment of the host's private data */
hostenv: .word 0
