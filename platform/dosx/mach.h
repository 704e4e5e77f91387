// The machine under the extender: the only ways its C++ reaches the CPU,
// the ports and memory, and what its assembly gives it. On DOS (QTAP_DOS32)
// these are the assembly's data and entries (start.S, switch.S, isr.S) and
// a few instructions, inline; on the host a test's fake machine defines the
// same names (tests/dos/machine.cpp), so the extender's logic above this
// header builds and runs there unchanged. Free functions and plain data:
// a DPMI client's ways out go here too.
//
//   the real-mode call   rmcall: DOS, the BIOS, the XMS driver, INT 15h
//   the ports            inb, outb: A20 and the delay port
//   flat memory          flat: every linear address the extender touches
//   the CPU's tables     setidt, getcr3, setcr3, flushtlb; enterprog
//   the VCPI server      vcpicall: its protected-mode entry
//   a DPMI host          int31: its services; the selectors it gave
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xdefs.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

// A real-mode call: the registers in and out, laid out as the DPMI real-
// mode call structure.
struct Rmregs {
  u32 edi, esi, ebp, resv, ebx, edx, ecx, eax;
  u16 flags, es, ds, fs, gs, ip, cs, sp, ss;
} __attribute__((packed));
static_assert(sizeof(Rmregs) == RMSIZE, "the DPMI layout");
static_assert(offsetof(Rmregs, edi) == RMEDI && offsetof(Rmregs, esi) == RMESI &&
                  offsetof(Rmregs, ebp) == RMEBP && offsetof(Rmregs, ebx) == RMEBX &&
                  offsetof(Rmregs, edx) == RMEDX && offsetof(Rmregs, ecx) == RMECX &&
                  offsetof(Rmregs, eax) == RMEAX,
              "the general registers where switch.S takes them");
static_assert(offsetof(Rmregs, flags) == RMFLAGS && offsetof(Rmregs, es) == RMES &&
                  offsetof(Rmregs, ds) == RMDS && offsetof(Rmregs, fs) == RMFS &&
                  offsetof(Rmregs, gs) == RMGS && offsetof(Rmregs, ip) == RMIP &&
                  offsetof(Rmregs, cs) == RMCS && offsetof(Rmregs, sp) == RMSP &&
                  offsetof(Rmregs, ss) == RMSS,
              "the flags and segment registers where switch.S takes them");

extern "C" {
// ------------------------------------------- the image's data (start.S)
extern u32 xbase;        // linear address of the extender's image
extern u16 xseg;         // its real-mode segment
extern u16 pspseg;       // the PSP's segment
extern u16 xferseg;      // the transfer buffer's segment
extern volatile u8 abortreq;  // ABORTCTRLC or ABORTCRIT, set by the real-mode INT 23h and INT 24h hooks
extern u16 below15;      // what INT 15h function 88h answers while the hook is in
extern u32 old15;        // the INT 15h vector before the hook
extern u8 gdt[];         // NGDT descriptors
extern u8 idt[];         // 256 gates
extern u8 tss[];         // NTSS task state segments
extern u8 _end[];        // the end of the image, the transfer buffer included
extern u8 dfstacktop[], ssstacktop[];  // the stacks of the fault tasks
extern u8 xmode;         // how the extender switches modes: XRAW, XVCPI or XDPMI
// The selectors of the program's flat code and data, the extender's code
// and data and the PSP: SFLATCODE... of the extender's own table, or under
// a DPMI host the host's.
extern u16 selflatcode, selflatdata, selxcode, selxdata, selpsp;
extern u8 excstubs[];     // under a DPMI host: the handlers of exceptions 00h-0Eh, 4 bytes each
extern u8 picmaster, picslave;  // the vectors of the controllers' IRQ 0 and IRQ 8
extern u8 vcpientry[];   // under VCPI: the server's protected-mode entry
extern u32 pagedir, vcpiswlin;  // under VCPI: the directory's and the switch structure's linear addresses
extern u8 vcpisw[];      // the switch structure (VSW* of xdefs.h)
extern u8 gdtr[6], pmidtr[6];   // the images that LGDT and LIDT take
extern const u32 isrtab[256];  // the entry of each vector (isr.S)
extern const u32 irqtab[16];   // the entries of IRQ 0 to 15, for controllers a server moved
void dftask();           // the entries of the fault tasks
void sstask();
void hook15();           // real-mode entries of the hooks
void hook23();
void hook24();
void pmstart();          // the entry in protected mode from a VCPI switch

// ------------------------------------------------ the ways out (switch.S)

// Switches to real mode, calls cs:ip of r there with its registers (after
// pushing the flags when intlike, so that the target's IRET returns), and
// comes back with the registers it left. Interrupts in protected mode stay
// as they were; in real mode the flags of r decide.
void rmcall(Rmregs *r, int intlike);
// Under a DPMI host: INT 31h with these registers (ES the extender's
// data), which come back in hostout; gives the carry flag.
struct Hostregs {
  u32 eax, ebx, ecx, edx, esi, edi;
};
extern Hostregs hostout;
int int31(u32 eax, u32 ebx, u32 ecx = 0, u32 edx = 0, u32 esi = 0, u32 edi = 0);
// Under a DPMI host: ends the client with INT 21h 4Ch in protected mode,
// the host's own end of a client, which it sees however deep it runs.
[[noreturn]] void hostexit(u32 status);
// Loads the interrupt table and runs the program at eip with stack esp
// (flat addresses), with the start-up state docs/extender.md gives.
[[noreturn]] void enterprog(u32 eip, u32 esp);
}

#if defined(QTAP_DOS32)

extern "C" {
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
size_t strlen(const char *s);
}

// The extender pointer of a flat address: its selectors have the base
// xbase and a limit of 4 GiB, so the offset a - xbase wraps around to a.
inline void *flat(u32 a) { return reinterpret_cast<void *>(a - xbase); }
// The offset in the image of its own code or data: a real-mode offset in
// the segment xseg, and a protected-mode one of its selectors.
inline u32 imgoff(const void *p) { return reinterpret_cast<u32>(p); }
inline u32 imgoff(void (*p)()) { return reinterpret_cast<u32>(p); }
// The linear address of the end of the extender's image.
inline u32 ximgend() { return xbase + imgoff(_end); }

inline u8 inb(u16 port) {
  u8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void outb(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

inline void setidt() { asm volatile("lidt pmidtr" ::: "memory"); }
inline u32 getcr3() {
  u32 cr3;
  asm volatile("movl %%cr3, %0" : "=r"(cr3));
  return cr3;
}
inline void setcr3(u32 v) { asm volatile("movl %0, %%cr3" : : "r"(v) : "memory"); }
inline void flushtlb() { asm volatile("movl %%cr3, %%eax\n\tmovl %%eax, %%cr3" : : : "eax", "memory"); }

// Calls the VCPI server's protected-mode entry with AX = fn and EDX =
// *edx; gives AH (0: done) and the server's EDX in *edx.
inline u8 vcpicall(u16 fn, u32 *edx) {
  u32 a = fn, d = *edx;
  asm volatile("pushl %%ds\n\tmovw %%cx, %%ds\n\tlcall *%%cs:vcpientry\n\tpopl %%ds"
               : "+a"(a), "+d"(d)
               : "c"(SFLATDATA)
               : "ebx", "esi", "edi", "memory", "cc");
  *edx = d;
  return (u8)(a >> 8);
}

// The extender's state: nothing to mark on DOS, where the image starts
// afresh at every run.
#define XSTATE

#else  // the host: tests/dos/machine.cpp

// The extender's state, in a section of its own that the fake machine puts
// back as it was at the start before each run.
#define XSTATE __attribute__((section("xstate")))

#include <string.h>

void *flat(u32 a);
u32 imgoff(const void *p);
u32 imgoff(void (*p)());
u32 ximgend();
u8 inb(u16 port);
void outb(u16 port, u8 v);
void setidt();
u32 getcr3();
void setcr3(u32 v);
void flushtlb();
u8 vcpicall(u16 fn, u32 *edx);

#endif
