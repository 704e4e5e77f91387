// The extender DOS4GW.EXE: what its 32-bit C++ parts share with each
// other. They reach the machine only through mach.h (the real-mode call,
// the ports, flat memory, the assembly's data), so they build for the host
// against a fake machine too; xdefs.h holds what the assembly reads as
// well; docs/extender.md gives the interface the extender offers to the
// programs it runs.
//
// The extender's own code and data are one image in conventional memory,
// at the linear address xbase; a flat address a (a program's pointer, the
// extended memory, the BIOS data) is reached through flat(a).
#pragma once

#include "a20.h"
#include "mach.h"
#include "xdefs.h"

// What an interrupt or exception left on the stack: the segment registers
// and general registers that isr.S saved, the vector, the error code (0
// where the CPU gives none), and the CPU's return frame.
struct Frame {
  u32 gs, fs, es, ds;
  u32 edi, esi, ebp, espdummy, ebx, edx, ecx, eax;
  u32 vec, err;
  u32 eip, cs, eflags;
};

static_assert(offsetof(Frame, vec) == FRVEC, "where the host's exception handlers put the vector");

constexpr u32 FCARRY = FLCARRY;
constexpr u32 FIF = FLIF;
constexpr u32 MEG = 0x100000;

// ------------------------------------------------------------ helpers

// The program's flat pointer in a 32-bit register, as an extender pointer.
inline u8 *ptr(u32 reg) { return static_cast<u8 *>(flat(reg)); }

// The transfer buffer, as an extender pointer.
inline u8 *xfer() { return static_cast<u8 *>(flat((u32)xferseg << 4)); }

// ------------------------------------------------------------ desc.cpp

// The interrupt table: an interrupt gate to each vector's entry, task gates
// for the double fault and the stack fault; loaded.
void buildidt();
// The fault tasks' state: the extender's code and data, interrupts off,
// each on its own stack, under the page tables in use.
void buildtss();

// ------------------------------------------------------------ intr.cpp

// Called by isr.S for every interrupt and exception, on the extender's
// stack, with the frame as an extender pointer.
extern "C" void intr(Frame *f);
// Called by the fault tasks with the CPU's error code and the vector: the
// program's state is in the TSS of the task that faulted.
extern "C" [[noreturn]] void xtaskfault(u32 err, u32 vec);
// Called by the exception handlers under a DPMI host with the vector,
// error code, EIP, CS and EFLAGS of the fault in f.
extern "C" [[noreturn]] void hostfault(Frame *f);
// A real-mode interrupt n with the registers of r, DS and ES as r gives
// them (the transfer buffer when 0). Gives 0, or the carry flag was set.
int rmint(int n, Rmregs *r);
// INT 21h with AX = ax and the other registers of r (r may be none).
// Gives AX, or minus the DOS error code.
int dos(u16 ax, Rmregs *r = nullptr);
// Reads (AX = 3F00h) or writes (4000h) the n bytes at buf from or to the
// handle h through the transfer buffer, in pieces of XFER bytes, until all
// have passed or a piece passes short (a write of 0 bytes is made: it sets
// the file's size). Gives 0 with the count in *moved, or minus the DOS error
// when the first piece failed.
int xferio(u16 ax, u32 h, u8 *buf, u32 n, u32 *moved);
// Ends the program when the real-mode INT 23h or INT 24h hook ran during a
// real-mode call: Ctrl-C, or a critical error that the hook failed.
void aborted();
// Writes a message on standard error through DOS.
void say(const char *a, const char *b = nullptr, const char *c = nullptr);
// Ends the extender: memory freed, hooks removed, status to DOS.
[[noreturn]] void xexit(int status);

// The registers of the program in a real-mode call (all of them, DS and ES
// at the transfer buffer), and back (the low 16 bits, the arithmetic flags).
void fromframe(const Frame *f, Rmregs *r);
void toframe(Frame *f, const Rmregs *r);
// Ends the call with the carry flag and AX = code, or the carry flag clear.
void setax(Frame *f, u32 ax);
void carry(Frame *f, int on);

// ----------------------------------------------------------- int21.cpp

// INT 21h from the program, as docs/extender.md says.
void dos21(Frame *f);

// ------------------------------------------------------------ dpmi.cpp

// INT 31h from the program.
void dpmi(Frame *f);
// The base of a selector the program may hand over; 0, or -1 for none.
int selbase(u16 sel, u32 *base);

// -------------------------------------------------------- a20.cpp: a20.h

// ------------------------------------------------------------- xms.cpp

// Looks for the XMS driver; gives 1 when there is one.
int xmsfind();
// Allocates and locks a block of size bytes (a multiple of 4096): gives 0,
// its flat address and handle; or -1, with nothing left allocated.
int xmsget(u32 size, u32 *at, u16 *handle);
// Unlocks and frees a block.
void xmsput(u16 handle);
// The largest block xmsget could give, and all that is free in *total, in
// bytes.
u32 xmsfree(u32 *total);
// Gives back the local A20 enable that xmsget asked for.
void xmsdone();

// ------------------------------------------------------------- raw.cpp

// The memory INT 15h function 88h reports, taken from its top down: the
// top of what is free for a new run (a multiple of 4096); 0 when none can
// be taken.
u32 rawtop();
// Takes size bytes (a multiple of 4096) right below the runs taken before,
// turning A20 on for the first: gives 0 and its flat address, or -1, or
// MNOKBC or MNOA20 when A20 stays off.
int rawget(u32 size, u32 *at);
// Gives back the run at at of size bytes when it is the lowest and INT 15h
// is still the extender's; gives 0, or -1.
int rawput(u32 at, u32 size);
// Unhooks INT 15h and gives A20 back: at every end.
void rawdone();

// ------------------------------------------------------------ vcpi.cpp

// Under VCPI: maps size bytes (a multiple of 4096) of the server's pages at
// the next free flat addresses; gives 0 and the first, or -1 with nothing
// left taken.
int vcpiget(u32 size, u32 *at);
// Gives back the pages mapped at [at, at+size).
void vcpiput(u32 at, u32 size);
// The bytes of pages the server could give now, their page tables reckoned.
u32 vcpifree();
// Gives back every page and page table: at every end.
void vcpidone();
// Moves the page directory and the first page table, which the start built
// in the transfer buffer's upper 8 KiB, to two pages of the server's, so
// that the buffer is free and they hold no conventional memory; gives 0,
// or -1 with nothing taken (they stay where they are). vcpidone moves
// them back for the last switch down and gives the pages back.
int vcpistart();

// ----------------------------------------------------------- dpmic.cpp

// Under a DPMI host: INT 20h, 21h and 27h of the program hooked to the
// extender's entries, and the exceptions 00h-0Eh to its handlers.
void hostinit();
// Puts the vectors back: at every end.
void hostdone();
// A block of size bytes of the host's (0501h): gives 0, its flat address
// and handle; or -1.
int hostget(u32 size, u32 *at, u32 *handle);
void hostput(u32 handle);
// The largest block the host could give now, and all it has free in
// *total (the largest where it does not say), in bytes.
u32 hostfree(u32 *total);

// ------------------------------------------------------------ pool.cpp

// What a memory source gives besides -1 (not that much memory): A20 stays
// off, and the keyboard controller did not answer, or nothing turned it on.
constexpr int MNOKBC = -2, MNOA20 = -3;
// Extended memory for the program's objects and the start of its heap: a
// region from XMS when there is a driver, else from the raw memory. Gives
// 0 and the flat address of size bytes, or -1 when there is not that much,
// or MNOKBC or MNOA20.
int getmem(u32 size, u32 *at);
// Frees every region: at every end.
void freemem();
// The pool of the program's memory blocks (INT 31h functions 0500h to
// 0502h), at first the flat range [at, at+size) of getmem's region, whose
// first POOLTABLE bytes hold its table; it takes regions more as the
// program asks, and gives back those it no longer uses.
constexpr u32 POOLTABLE = 8192;
void poolinit(u32 at, u32 size);
// Gives 0, the block's flat address and handle; or -1.
int poolget(u32 size, u32 *at, u32 *handle);
int poolput(u32 handle);
u32 poolfree();     // bytes that blocks could have in all, now
u32 poollargest();  // the largest block poolget could give now
// How many bytes from the flat address a the extender may read for the
// program, or with write write there: conventional memory up to 1 MiB (for
// writing, not the real-mode interrupt table nor the extender's own image,
// its transfer buffer and stacks among them); above it, the rest of the
// program's objects or of a block it holds. Nothing wraps past 4 GiB.
u32 progspan(u32 a, int write);
// The n bytes at a may be read, or with write written, for the program.
inline int canuse(u32 a, u32 n, int write) { return n == 0 || progspan(a, write) >= n; }

// ------------------------------------------------------------ main.cpp

extern const char *progfile;  // the file being run, for messages
// The object bases of the running module and their link addresses, for
// reporting a fault's link address.
extern u32 nobjs;
extern u32 objbase[];
extern u32 objlink[];
extern u32 objsize[];
extern u32 objend;  // the end of the last object; they lie from objbase[0] on
