// A fake machine for the extender's logic on the host: it defines what
// platform/dosx/mach.h declares. Flat memory is the host's own address
// space: 4 GiB reserved, of which conventional and extended memory (the
// first MEMSIZE bytes) and the window of the VCPI page tables (FFC00000h
// on) may be used, so that any other access faults. Behind the real-mode
// call stand a scripted DOS (files in memory, conventional memory blocks,
// the standard handles as strings), the BIOS's INT 15h, an XMS driver, and
// behind vcpicall a VCPI server, behind int31 a DPMI host whose client the
// extender is (its memory blocks, the protected-mode vectors and exception
// handlers it keeps, its real-mode calls served by the same DOS); behind
// the ports a keyboard controller
// that may answer late or never, and port 92h.
//
// A run of the extender's code ends where the extender ends on DOS (INT 21h
// function 4Ch, or the jump to the program): the machine then jumps back to
// the run's start (xrun, xint).
#pragma once

#include <setjmp.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "dosx/x.h"

constexpr u32 MEMSIZE = 8 << 20;       // conventional and extended memory
constexpr u32 PTWIN = 0xFFC00000;      // the page tables under VCPI
constexpr u32 XMSLO = 0x110000;        // the XMS driver's memory, past the HMA
constexpr u16 XSEG = 0x1000;           // the extender's image
constexpr u16 PSPSEG = XSEG - 0x10;    // its PSP, right below
constexpr u16 XFERSEG = 0x1600;        // its transfer buffer
constexpr u32 XEND = 0x1A000;          // the end of its image
constexpr u16 ENVSEG = 0x0F00;         // the environment DOS gave it
constexpr u16 DOSLO = 0x2000, DOSHI = 0xA000;  // conventional memory DOS gives out
constexpr u16 BIOSSEG = 0xF000;        // vector n points at F000:1000h + 4n
constexpr u32 XMSENTRY = 0xF1000000;   // the XMS driver's entry F100:0000

enum Bios { BWORKS, BFAILS, BLIES };    // the BIOS's A20 function
enum Mode { MRAW, MXMS, MVCPI, MDPMI };  // the memory there is, or a DPMI host

// The host's selectors: its own code (the default vectors and exception
// handlers) and the four it gave the extender for the program's flat code
// and data and its own code and data, and the PSP's.
constexpr u16 HOSTCODE = 0x0010;
constexpr u16 HFLATCODE = 0x012F, HFLATDATA = 0x0137, HXCODE = 0x013F, HXDATA = 0x0147, HPSP = 0x014F;
// The host's own handler of vector or exception n: HOSTCODE at this offset.
inline u32 hostdefault(u32 n) { return 0x8000 + 8 * n; }

using Bytes = std::vector<u8>;

struct Dosfile {
  Bytes data;
};

struct Dosblock {
  u16 seg, paras;
};

struct Hostblock {
  u32 at, size, handle;
};

struct Xmsblock {
  u32 at, kb;
  u16 handle, locks;
};

struct Machine {
  Mode mode = MRAW;
  // flat memory
  u8 *mem = nullptr;  // the 4 GiB, linear 0 on
  // DOS
  std::map<std::string, Dosfile> files;
  struct Open {
    std::string name;
    u32 pos;
  };
  std::map<u16, Open> handles;  // from 5 on; 0 to 4 are the devices
  std::vector<Dosblock> blocks;
  std::string in, out, err;  // standard input, output and error
  u32 dta = 0;
  int child = 0;             // the status the next child ends with
  std::vector<std::string> children;  // the name and tail of each started
  int status = -1;           // the exit status, once ended
  bool entered = false;      // the program was started
  u32 eip = 0, esp = 0;
  int dosfail = 0;           // AH of a DOS function that fails with error 5
  int abortin = 0;           // AH of a DOS function during which INT 23h (1) or 24h (2) runs
  int abortkind = 0;
  int aborts = 1;            // how many of those calls it happens in
  int doscalls[256] = {};    // the INT 21h calls made, by AH
  // the BIOS: INT 15h
  Bios bios = BWORKS;
  u16 kb88 = 0;              // what function 88h reports
  // XMS
  std::vector<Xmsblock> xms;
  u16 nexthandle = 1;
  int xmslocal = 0;
  int xmsfail = 0;           // an XMS function that fails
  // VCPI
  u32 vfree = 0;             // pages the server has
  std::vector<u32> vpages;   // the physical pages it gave
  u32 vnext = 0x20000000;
  int vfail = 0;             // a VCPI function that fails
  // a DPMI host: its blocks (4 KiB aligned, a free page between any two),
  // the bytes it may still give, a function it refuses (its error code in
  // AX), its vectors and exception handlers (selector, offset), the calls
  // of each function, and whether the client ended through it
  std::vector<Hostblock> hblocks;
  u32 hostmem = 0;
  u32 hnext = 0xD1000001;
  u16 hostfail = 0;
  u32 pmvec[256][2] = {};
  u32 exc[32][2] = {};
  std::map<u16, int> hostcalls;
  bool inhost = false;       // the host is serving a call: the real-mode call below is its
  bool hostended = false;
  // A20, the keyboard controller and port 92h (time passes with writes to
  // the delay port only)
  bool kbc = true, deaf = false, wired = true, fast = true;
  long late = 0, settle = 0, now = 0, busy = 0, at = 0;
  int stale = 0;
  bool cmd = false, a20 = false, want = false;
  u8 port92 = 0x40;
  std::string portlog;
  // what went wrong in the machine's view
  std::vector<std::string> faults;
  jmp_buf end;
};

extern Machine m;

// A fresh machine of the given memory (the extender's state as at its
// start too): raw with kb88 KiB above 1 MiB, XMS with its driver's memory
// up to MEMSIZE, VCPI with npages pages and the XMS driver beside, or a
// DPMI host with that memory for its blocks (and no XMS driver of its
// client's), the extender past its switch with the host's selectors.
void fresh(Mode mode, u32 npages = 0);
// Runs fn in the extender; gives 0 when it returned, 1 when the extender
// ended (m.status) or started the program (m.entered).
int xrun(void (*fn)());
// The program's INT n with the registers of f; gives 0, or 1 when the
// extender ended.
int xint(Frame *f, int n);
// The program's own INT 31h 0300h (INT n in real mode with the registers
// of r), which goes to the host and passes the extender by; gives the
// carry flag.
int progrm(Rmregs *r, int n);
// The real-mode far pointer of a DOS block, its linear address.
inline u32 lin(u16 seg, u16 off) { return (u32)seg * 16 + off; }
inline u8 *at(u32 a) { return m.mem + a; }
// Everything the extender took from DOS, XMS, VCPI and the vectors is given
// back; gives what was not, or "".
std::string leftover();
