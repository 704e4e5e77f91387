// Extended memory: the regions the extender takes, through XMS when a
// driver is there, else from the top of what INT 15h function 88h reports,
// growing down; A20; and the pool of memory blocks the program takes from
// the regions through INT 31h. The pool takes a region more when no free
// block is large enough, and gives back a region that is wholly free, so
// that a program can have all the free memory while a program started
// later still gets what is free at its start.
#include "x.h"

namespace {

constexpr u32 MEG = 0x100000;
constexpr int NREGIONS = 32;     // regions held at once
constexpr int NBLOCKS = 1024;    // blocks of the pool, free and used
constexpr u32 GROW = 1 << 20;    // a region taken for the pool: at least this, when there is that much
constexpr u32 MAXBLOCK = 0x7FFFF000;  // the largest block the pool gives
constexpr long KBCWAIT = 100000; // reads of the keyboard controller's status before giving up

u32 xmsentry;     // the XMS driver's far entry (segment:offset), 0 without one
int a20local;     // the driver's local enable was asked for
int a20ours;      // no driver: A20 was off and the extender turned it on
int hooked;       // INT 15h answers below the extender's memory
u32 rawlow;       // no driver: the low end of the memory taken

// A region of extended memory: from XMS (its handle), or a run of the raw
// memory, which lies right below the runs taken before it.
struct Region {
  u32 at, size;
  u16 handle;
};
Region regions[NREGIONS];
int nregions;

// Calls the XMS driver with AH = fn and the registers of r; gives AX.
u16 xms(u8 fn, Rmregs *r) {
  r->eax = (u32)fn << 8;
  r->ip = (u16)xmsentry;
  r->cs = (u16)(xmsentry >> 16);
  r->flags = 0;
  rmcall(r, 0);
  return (u16)r->eax;
}

void findxms() {
  Rmregs r = {};
  r.eax = 0x4300;
  rmint(0x2F, &r);
  if ((r.eax & 0xFF) != 0x80) return;
  r = {};
  r.eax = 0x4310;
  rmint(0x2F, &r);
  xmsentry = (u32)r.es << 16 | (r.ebx & 0xFFFF);
}

int checked;  // findxms has run

void find() {
  if (!checked) findxms();
  checked = 1;
}

// The KB of extended memory that INT 15h function 88h reports.
u32 rawkb() {
  Rmregs r = {};
  r.eax = 0x8800;
  if (rmint(0x15, &r) != 0) return 0;
  return r.eax & 0xFFFF;
}

// The INT 15h vector is still the extender's hook: nobody took memory
// below the extender's since it took its own.
int stillours() {
  return static_cast<const u32 *>(flat(0))[0x15] == ((u32)xseg << 16 | reinterpret_cast<u32>(&hook15));
}

// The top of the raw memory free for a new run, rounded down to a page; 0
// when none can be taken (another program hooked INT 15h after the
// extender and may have memory right below it).
u32 rawtop() {
  if (!hooked) return (MEG + (rawkb() << 10)) & ~0xFFFu;
  return stillours() ? rawlow : 0;
}

// ------------------------------------------------------------- A20

void outb(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
u8 inb(u16 port) {
  u8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

// A20 is on when the bytes at 1 MiB + 500h are not those at 500h. Only the
// low byte, the BIOS's, is written (and put back at once): with A20 on the
// other one is memory that is not the extender's.
int a20on() {
  const volatile u8 *hi = static_cast<const volatile u8 *>(flat(MEG + 0x500));
  volatile u8 *lo = static_cast<volatile u8 *>(flat(0x500));
  for (int i = 0; i < 16; i++)
    if (lo[i] != hi[i]) return 1;
  u8 save = *lo;
  *lo = (u8)~save;
  int on = *hi != *lo;
  *lo = save;
  return on;
}

// Waits until the keyboard controller can take a byte; gives 0, or -1 when
// it does not get ready.
int kbcready() {
  for (long i = 0; i < KBCWAIT; i++)
    if (!(inb(0x64) & 2)) return 0;
  return -1;
}

// Waits a while for A20 to be as asked; gives 1 when it is.
int a20is(int on) {
  for (long i = 0; i < KBCWAIT; i++)
    if (a20on() == on) return 1;
  return 0;
}

// Without a driver: the BIOS (INT 15h function 2401h or 2400h), then the
// fast A20 gate of port 92h, then the keyboard controller's output port.
// Gives 0, or -1 when A20 stays as it was; -2 when the keyboard controller
// does not answer.
int a20raw(int on) {
  Rmregs r = {};
  r.eax = on ? 0x2401 : 0x2400;
  if (rmint(0x15, &r) == 0 && a20is(on)) return 0;
  u8 v = inb(0x92);
  outb(0x92, (u8)(on ? (v | 2) & ~1 : v & ~3));
  if (a20is(on)) return 0;
  if (kbcready() < 0) return -2;
  outb(0x64, 0xD1);
  if (kbcready() < 0) return -2;
  outb(0x60, on ? 0xDF : 0xDD);
  if (kbcready() < 0) return -2;
  return a20is(on) ? 0 : -1;
}

// ------------------------------------------------------------ regions

// Takes a region of size bytes (a multiple of 4096); gives 0 and its flat
// address, or -1.
int getregion(u32 size, u32 *at) {
  if (nregions == NREGIONS) return -1;
  Region *g = &regions[nregions];
  if (xmsentry) {
    Rmregs r = {};
    if (!a20local) {
      if (xms(0x05, &r) != 1) return -1;
      a20local = 1;
    }
    u32 kb = size >> 10;
    r = {};
    r.edx = kb;
    if (kb > 0xFFFF || xms(0x09, &r) != 1) return -1;
    u16 h = (u16)r.edx;
    r = {};
    r.edx = h;
    if (xms(0x0C, &r) != 1) {
      r = {};
      r.edx = h;
      xms(0x0A, &r);
      return -1;
    }
    *g = {(r.edx & 0xFFFF) << 16 | (r.ebx & 0xFFFF), size, h};
  } else {
    u32 top = rawtop();
    if (top < MEG || top - MEG < size) return -1;
    if (!a20on()) {
      int e = a20raw(1);
      if (e == -2) {
        say("dos4gw.exe: the keyboard controller does not answer\n");
        xexit(XCPU);
      }
      if (e < 0 || !a20on()) {
        say("dos4gw.exe: the A20 line cannot be enabled\n");
        xexit(XCPU);
      }
      a20ours = 1;
    }
    if (!hooked) {
      u32 *ivt = static_cast<u32 *>(flat(0));
      old15 = ivt[0x15];
      ivt[0x15] = (u32)xseg << 16 | reinterpret_cast<u32>(&hook15);
      hooked = 1;
    }
    rawlow = top - size;
    below15 = (u16)((rawlow - MEG) >> 10);
    *g = {rawlow, size, 0};
  }
  *at = g->at;
  nregions++;
  return 0;
}

// Gives region i back when it can be: an XMS block always, a raw run when
// it is the lowest and INT 15h is still the extender's. Gives 0, or -1.
int putregion(int i) {
  Region *g = &regions[i];
  if (g->handle) {
    Rmregs r = {};
    r.edx = g->handle;
    xms(0x0D, &r);
    r = {};
    r.edx = g->handle;
    xms(0x0A, &r);
  } else {
    if (g->at != rawlow || !stillours()) return -1;
    rawlow += g->size;
    below15 = (u16)((rawlow - MEG) >> 10);
  }
  for (int j = i; j + 1 < nregions; j++) regions[j] = regions[j + 1];
  nregions--;
  return 0;
}

// The largest region getregion could give now, in bytes; and in *total,
// all the memory free for regions.
u32 largestregion(u32 *total = nullptr) {
  find();
  u32 largest = 0, all = 0;
  if (xmsentry) {
    Rmregs r = {};
    xms(0x08, &r);
    u32 kb = r.eax & 0xFFFF;
    largest = (kb < 0xFFFF ? kb : 0xFFFF) << 10 & ~0xFFFu;
    all = (r.edx & 0xFFFF) << 10;
  } else {
    u32 top = rawtop();
    largest = all = top > MEG ? top - MEG : 0;
  }
  if (total) *total = all;
  return nregions == NREGIONS ? 0 : largest;
}

// ----------------------------------------------------------- the pool

// A block: its flat address, its size (a multiple of 16), and whether the
// program holds it.
struct Block {
  u32 at, size;
  int used;
};

Block blocks[NBLOCKS];  // in address order, covering the regions
int nblocks;

// Room for one more block at index i; gives 0, or -1 when the table is full.
int openblock(int i) {
  if (nblocks == NBLOCKS) return -1;
  for (int j = nblocks; j > i; j--) blocks[j] = blocks[j - 1];
  nblocks++;
  return 0;
}

void dropblock(int i) {
  for (int j = i; j + 1 < nblocks; j++) blocks[j] = blocks[j + 1];
  nblocks--;
}

// Joins the free block i with the free blocks right next to it in memory.
void join(int i) {
  if (i + 1 < nblocks && !blocks[i + 1].used && blocks[i].at + blocks[i].size == blocks[i + 1].at) {
    blocks[i].size += blocks[i + 1].size;
    dropblock(i + 1);
  }
  if (i > 0 && !blocks[i - 1].used && blocks[i - 1].at + blocks[i - 1].size == blocks[i].at) {
    blocks[i - 1].size += blocks[i].size;
    dropblock(i);
  }
}

// Adds [at, at+size) to the pool as a free block; gives 0, or -1.
int pooladd(u32 at, u32 size) {
  int i = 0;
  while (i < nblocks && blocks[i].at < at) i++;
  if (openblock(i) < 0) return -1;
  blocks[i] = {at, size, 0};
  join(i);
  return 0;
}

// Takes the range of region g out of the free block i that holds it.
void cut(int i, const Region *g) {
  Block b = blocks[i];
  u32 before = g->at - b.at, after = b.at + b.size - (g->at + g->size);
  dropblock(i);
  if (after) {
    openblock(i);
    blocks[i] = {g->at + g->size, after, 0};
  }
  if (before) {
    openblock(i);
    blocks[i] = {b.at, before, 0};
  }
}

// Gives back every region but the first (the program's objects) that a free
// block holds whole, as long as the block table has room for what is left
// of the block.
void shrink() {
  for (int again = 1; again;) {
    again = 0;
    for (int k = nregions - 1; k >= 1 && !again; k--) {
      const Region g = regions[k];
      for (int i = 0; i < nblocks; i++) {
        const Block *b = &blocks[i];
        if (b->used || b->at > g.at || b->at + b->size < g.at + g.size) continue;
        if (nblocks + 1 > NBLOCKS || putregion(k) < 0) break;
        cut(i, &g);
        again = 1;
        break;
      }
    }
  }
}

// First fit of a rounded size; gives the index of the block, or -1.
int fit(u32 size) {
  for (int i = 0; i < nblocks; i++) {
    Block *b = &blocks[i];
    if (b->used || b->size < size) continue;
    if (b->size > size) {
      if (openblock(i + 1) < 0) return -1;
      blocks[i + 1] = {b->at + size, b->size - size, 0};
      b->size = size;
    }
    b->used = 1;
    return i;
  }
  return -1;
}

}  // namespace

int getmem(u32 size, u32 *at) {
  find();
  return getregion((size + 0xFFF) & ~0xFFFu, at);
}

void freemem() {
  Rmregs r;
  for (int i = 0; i < nregions; i++) {
    if (!regions[i].handle) continue;
    r = {};
    r.edx = regions[i].handle;
    xms(0x0D, &r);
    r = {};
    r.edx = regions[i].handle;
    xms(0x0A, &r);
  }
  nregions = 0;
  if (a20local) {
    r = {};
    xms(0x06, &r);
    a20local = 0;
  }
  if (hooked) {
    static_cast<u32 *>(flat(0))[0x15] = old15;
    hooked = 0;
  }
  if (a20ours) {
    a20raw(0);
    a20ours = 0;
  }
}

void poolinit(u32 at, u32 size) {
  nblocks = 0;
  pooladd(at, size);
}

int poolget(u32 size, u32 *at, u32 *handle) {
  if (size == 0 || size > MAXBLOCK) return -1;
  size = (size + 15) & ~15u;
  int i = fit(size);
  if (i < 0) {
    // A region more, of what is needed, but at least GROW bytes and half
    // of what the regions hold (so that a few regions hold much) when
    // there is that much; else no more than is needed, leaving the rest to
    // the programs that this one starts.
    u32 need = (size + 0xFFF) & ~0xFFFu, held = 0, got;
    for (int k = 0; k < nregions; k++) held += regions[k].size;
    u32 want = held / 2 > GROW ? (held / 2 + 0xFFFF) & ~0xFFFFu : GROW;
    if (want < need || largestregion() < want) want = need;
    if (getregion(want, &got) < 0) return -1;
    if (pooladd(got, want) < 0) {
      putregion(nregions - 1);
      return -1;
    }
    if ((i = fit(size)) < 0) return -1;
  }
  *at = *handle = blocks[i].at;
  return 0;
}

int poolput(u32 handle) {
  for (int i = 0; i < nblocks; i++) {
    if (blocks[i].at != handle || !blocks[i].used) continue;
    blocks[i].used = 0;
    join(i);
    shrink();
    return 0;
  }
  return -1;
}

u32 poolfree() {
  u32 n = 0;
  largestregion(&n);
  for (int i = 0; i < nblocks; i++)
    if (!blocks[i].used) n += blocks[i].size;
  return n;
}

u32 poollargest() {
  u32 n = 0;
  for (int i = 0; i < nblocks; i++)
    if (!blocks[i].used && blocks[i].size > n) n = blocks[i].size;
  u32 more = largestregion();
  return more > n ? more : n;
}

u32 poolspan(u32 a) {
  for (int i = 0; i < nblocks; i++) {
    const Block *b = &blocks[i];
    if (b->used && a >= b->at && a - b->at < b->size) return b->size - (a - b->at);
  }
  return 0;
}
