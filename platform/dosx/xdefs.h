// What the extender's C++ and its assembly share: the selectors of its
// descriptor table, the sizes of its stacks and buffers, its exit statuses
// and the offsets of the structures that both read. Plain macros, so that
// the .S files include it too; x.h holds the structures, with static_asserts
// that tie them to these offsets.
#pragma once

// ------------------------------------------------------------ selectors

#define SFLATCODE 0x08  // base 0, 4 GiB, 32-bit: the program's code
#define SFLATDATA 0x10  // base 0, 4 GiB: the program's data and stack
#define SXCODE 0x18     // base xbase, 4 GiB, 32-bit: the extender's code
#define SXDATA 0x20     // base xbase, 4 GiB: the extender's data
#define SCODE16 0x28    // base xbase, 64 KiB, 16-bit: the way down to real mode
#define SDATA16 0x30
#define SPSP 0x38       // base the PSP, 256 bytes
#define SPOOL 0x40      // the first of NPOOLSEL selectors given out by INT 31h
#define NPOOLSEL 16
// The tasks, one TSS of TSSSIZE bytes each: the program's (and the
// extender's), then those of the double fault and the stack fault, which
// run on stacks of their own.
#define STSS (SPOOL + 8 * NPOOLSEL)
#define NTSS 3
#define SDFTASK (STSS + 8)
#define SSSTASK (STSS + 16)
// Three for a VCPI server's protected-mode interface, its code first.
#define SVCPI (STSS + 8 * NTSS)
#define NGDT (SVCPI / 8 + 3)  // entries of the table

// ------------------------------------------------------------- the TSS

#define TSSSIZE 104
#define DTSSBUSY 0x02  // the busy bit of a TSS descriptor's access byte
#define TSSLINK 0x00
#define TSSCR3 0x1C
#define TSSEIP 0x20
#define TSSEFLAGS 0x24
#define TSSESP 0x38
#define TSSES 0x48
#define TSSCS 0x4C
#define TSSSS 0x50
#define TSSDS 0x54
#define TSSIOMAP 0x66

// ------------------------------------------------------------- VCPI

// The structure that the switch from virtual 8086 mode to protected mode
// (INT 67h, AX = DE0Ch) takes: CR3, the linear addresses of the GDTR and
// IDTR images, LDTR, TR, and the entry CS:EIP.
#define VSWCR3 0x00
#define VSWGDTR 0x04
#define VSWIDTR 0x08
#define VSWLDTR 0x0C
#define VSWTR 0x0E
#define VSWEIP 0x10
#define VSWCS 0x14
#define VSWSIZE 22

// How the extender switches modes (xmode).
#define XRAW 0   // the CPU in real mode: the extender sets CR0.PE itself
#define XVCPI 1  // virtual 8086 mode under a VCPI server
#define XDPMI 2  // a DPMI host's client: the host switches, and the
                 // selectors are the host's (selflatcode... in mach.h)

// ------------------------------------------------------------- sizes

#define XFER 0x4000       // bytes of the transfer buffer in conventional memory
#define RMSTACK 0x1000    // the real-mode stack
#define SVCSTACK 0x2000   // the stack of the extender's services
#define TASKSTACK 0x800   // the stack of each fault task

// ------------------------------------------------------- exit statuses

#include "xstatus.h"

// What the real-mode INT 23h and INT 24h hooks leave in abortreq.
#define ABORTCTRLC 1  // Ctrl-C
#define ABORTCRIT 2   // a critical error

// ------------------------------------------------ the CPU's bits

#define CR0PE 0x01      // CR0: protected mode
#define FLCARRY 0x0001  // FLAGS: carry
#define FLTF 0x0100     // trap
#define FLIF 0x0200     // interrupts enabled
#define FLRESV 0x0002   // the bit that is always set
// The first interrupt controller's command port, and the commands that
// select its in-service and its request register for the next read.
#define PIC1CMD 0x20
#define PICREADISR 0x0B
#define PICREADIRR 0x0A

// The flags that INT clears, as a mask of the 16-bit FLAGS.
#define FLINTMASK (0xFFFF & ~(FLTF | FLIF))

// --------------------------------------- the real-mode call structure

// Rmregs, laid out as the DPMI real-mode call structure.
#define RMEDI 0x00
#define RMESI 0x04
#define RMEBP 0x08
#define RMEBX 0x10
#define RMEDX 0x14
#define RMECX 0x18
#define RMEAX 0x1C
#define RMFLAGS 0x20
#define RMES 0x22
#define RMDS 0x24
#define RMFS 0x26
#define RMGS 0x28
#define RMIP 0x2A
#define RMCS 0x2C
#define RMSP 0x2E
#define RMSS 0x30
#define RMSIZE 50

// The offset of the vector in the Frame of x.h (what the exception
// handlers under a DPMI host fill in).
#define FRVEC 48
