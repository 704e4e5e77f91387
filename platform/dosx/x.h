// The extender DOS4GW.EXE: what its 32-bit C++ parts share with each other
// and with the assembly in entry.S (the real-mode start-up, the mode
// switches, the interrupt entries). docs/extender.md gives the interface it
// offers to the programs it runs.
//
// The extender's own code and data are one image in conventional memory,
// at the linear address xbase; its 32-bit code runs with selectors whose
// base is xbase, so its pointers are offsets into that image, as its real-
// mode code sees them too. A flat address a (a program's pointer, the
// extended memory, the BIOS data) is reached as the extender pointer
// a - xbase: the selectors' limit of 4 GiB lets the offset wrap around.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

// Selectors of the extender's descriptor table (entry.S lays it out).
constexpr u16 SFLATCODE = 0x08;  // base 0, 4 GiB, 32-bit: the program's code
constexpr u16 SFLATDATA = 0x10;  // base 0, 4 GiB: the program's data and stack
constexpr u16 SXCODE = 0x18;     // base xbase, 4 GiB, 32-bit: the extender's code
constexpr u16 SXDATA = 0x20;     // base xbase, 4 GiB: the extender's data
constexpr u16 SPSP = 0x38;       // base the PSP, 256 bytes
constexpr u16 SPOOL = 0x40;      // first of NPOOLSEL selectors given out by INT 31h
constexpr int NPOOLSEL = 16;
// The tasks, each with a TSS of TSSSIZE bytes at tss: the program's (and
// the extender's), then those of the double fault and the stack fault,
// which run on stacks of their own.
constexpr u16 STSS = SPOOL + 8 * NPOOLSEL;
constexpr int NTSS = 3;
constexpr u32 TSSSIZE = 104;

// Exit statuses of the extender's own.
constexpr int XCANTRUN = 127;   // the file cannot be run, or not enough memory
constexpr int XCPU = 126;       // no 386, or not in real mode
constexpr int XFAULT = 125;     // a CPU exception ended the program
constexpr int XABORT = 124;     // Ctrl-C or a critical error ended it

constexpr u32 XFER = 0x8000;    // bytes of the transfer buffer in conventional memory

// A real-mode call: the registers in and out, laid out as the DPMI real-
// mode call structure (50 bytes).
struct Rmregs {
  u32 edi, esi, ebp, resv, ebx, edx, ecx, eax;
  u16 flags, es, ds, fs, gs, ip, cs, sp, ss;
} __attribute__((packed));
static_assert(sizeof(Rmregs) == 50, "the DPMI layout");

// What an interrupt or exception left on the stack: the segment registers
// and general registers that entry.S saved, the vector, the error code (0
// where the CPU gives none), and the CPU's return frame.
struct Frame {
  u32 gs, fs, es, ds;
  u32 edi, esi, ebp, espdummy, ebx, edx, ecx, eax;
  u32 vec, err;
  u32 eip, cs, eflags;
};

constexpr u32 FCARRY = 0x0001;
constexpr u32 FIF = 0x0200;

// ------------------------------------------------------------ entry.S

extern "C" {
extern u32 xbase;        // linear address of the extender's image
extern u16 xseg;         // its real-mode segment
extern u16 pspseg;       // the PSP's segment
extern u16 xferseg;      // the transfer buffer's segment
extern volatile u8 abortreq;  // set by the real-mode INT 23h (1) and INT 24h (2) handlers
extern u16 below15;      // what INT 15h function 88h answers while the hook is in
extern u32 old15;        // the INT 15h vector before the hook
extern u8 gdt[];         // the descriptor table
extern u8 idt[];         // 256 gates, loaded by "lidt pmidtr"
extern const u32 isrtab[256];  // the entry of each vector
extern u8 _end[];        // the end of the image, the transfer buffer included
extern u8 tss[];         // NTSS task state segments
extern u8 dfstacktop[], ssstacktop[];  // the stacks of the fault tasks
void dftask();           // the entries of the fault tasks
void sstask();
void hook15();           // real-mode entries of the hooks
void hook23();
void hook24();

// Switches to real mode, calls cs:ip of r there with its registers (after
// pushing the flags when intlike, so that the target's IRET returns), and
// comes back with the registers it left. Interrupts in protected mode stay
// as they were; in real mode the flags of r decide.
void rmcall(Rmregs *r, int intlike);
// Loads the interrupt table and runs the program at eip with stack esp
// (flat addresses), with the start-up state docs/extender.md gives.
[[noreturn]] void enterprog(u32 eip, u32 esp);
}

// ------------------------------------------------------------ helpers

// The extender pointer of a flat address, and back.
inline void *flat(u32 a) { return reinterpret_cast<void *>(a - xbase); }
inline u32 linear(const void *p) { return reinterpret_cast<u32>(p) + xbase; }

// A real-mode interrupt n with the registers of r, DS and ES as r gives
// them (the transfer buffer when 0). Gives 0, or the carry flag was set.
int rmint(int n, Rmregs *r);
// INT 21h with AX = ax and the other registers of r (r may be none).
// Gives AX, or minus the DOS error code.
int dos(u16 ax, Rmregs *r = nullptr);

// The transfer buffer, as an extender pointer.
inline u8 *xfer() { return static_cast<u8 *>(flat((u32)xferseg << 4)); }

extern "C" {
void *memcpy(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
size_t strlen(const char *s);
}

// ------------------------------------------------------------ mem.cpp

// Extended memory for the program: a region through XMS when there is a
// driver, else from the top of what INT 15h function 88h reports. Gives 0
// and the flat address of size bytes, or -1 when there is not that much.
int getmem(u32 size, u32 *at);
// Frees every region, unhooks INT 15h, gives A20 back: at every end.
void freemem();
// The pool of the program's memory blocks (INT 31h functions 0500h to
// 0502h), at first the flat range [at, at+size) of getmem's region; it
// takes regions more as the program asks, and gives back those it no
// longer uses.
void poolinit(u32 at, u32 size);
// Gives 0, the block's flat address and handle; or -1.
int poolget(u32 size, u32 *at, u32 *handle);
int poolput(u32 handle);
u32 poolfree();     // bytes that blocks could have in all, now
u32 poollargest();  // the largest block poolget could give now
// The bytes from flat address a to the end of the block that holds it, when
// the program holds one there; else 0.
u32 poolspan(u32 a);

// ------------------------------------------------------------ svc.cpp

// Called by entry.S for every interrupt and exception, on the extender's
// stack, with the frame as an extender pointer.
extern "C" void intr(Frame *f);
// Called by the fault tasks with the CPU's error code and the vector: the
// program's state is in the TSS of the task that faulted.
extern "C" [[noreturn]] void xtaskfault(u32 err, u32 vec);
// Writes a message on standard error through DOS.
void say(const char *a, const char *b = nullptr, const char *c = nullptr);
// Ends the extender: memory freed, hooks removed, status to DOS.
[[noreturn]] void xexit(int status);

// ------------------------------------------------------------ main.cpp

extern const char *progfile;  // the file being run, for messages
// The object bases of the running module and their link addresses, for
// reporting a fault's link address.
extern u32 nobjs;
extern u32 objbase[];
extern u32 objlink[];
extern u32 objsize[];
extern u32 objend;  // the end of the last object; they lie from objbase[0] on
