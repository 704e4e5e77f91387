// Extended memory: one block for the program, through XMS when a driver is
// there, else from the top of what INT 15h function 88h reports; A20; and
// the pool of memory blocks the program takes from it through INT 31h.
#include "x.h"

namespace {

constexpr u32 MEG = 0x100000;
constexpr int NBLOCKS = 64;  // blocks of the pool, free and used

u32 xmsentry;     // the XMS driver's far entry (segment:offset), 0 without one
u16 xmshandle;    // the block taken from it, 0 for none
int a20local;     // the driver's local enable was asked for
int a20ours;      // no driver: A20 was off and the extender turned it on
int hooked;       // INT 15h answers below the extender's memory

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

// The end of that memory, rounded down to a page.
u32 rawtop() { return (MEG + (rawkb() << 10)) & ~0xFFFu; }

// A20 is on when the byte at 1 MiB + x is not the byte at x.
int a20on() {
  volatile u8 *lo = static_cast<volatile u8 *>(flat(0x500));
  volatile u8 *hi = static_cast<volatile u8 *>(flat(MEG + 0x500));
  u8 save = *lo;
  *lo = 0x5A;
  *hi = 0xA5;
  int on = *lo == 0x5A;
  *lo = save;
  return on;
}

void outb(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
u8 inb(u16 port) {
  u8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

// Without a driver: the fast A20 gate of port 92h, then the keyboard
// controller's output port.
void a20raw(int on) {
  u8 v = inb(0x92);
  outb(0x92, (u8)(on ? (v | 2) & ~1 : v & ~3));
  for (int i = 0; i < 100000 && a20on() != on; i++) {
  }
  if (a20on() == on) return;
  while (inb(0x64) & 2) {
  }
  outb(0x64, 0xD1);
  while (inb(0x64) & 2) {
  }
  outb(0x60, on ? 0xDF : 0xDD);
  while (inb(0x64) & 2) {
  }
  for (int i = 0; i < 100000 && a20on() != on; i++) {
  }
}

// ----------------------------------------------------------- the pool

struct Block {
  u32 at, size;
  int used;
};

Block blocks[NBLOCKS];  // in address order, covering the pool
int nblocks;

}  // namespace

u32 maxmem() {
  find();
  if (xmsentry) {
    Rmregs r = {};
    xms(0x08, &r);
    return (r.eax & 0xFFFF) << 10;
  }
  return rawtop() - MEG;
}

int getmem(u32 size, u32 *at) {
  find();
  u32 kb = (size + 1023) >> 10;
  if (xmsentry) {
    Rmregs r = {};
    if (xms(0x05, &r) != 1) return -1;
    a20local = 1;
    r = {};
    r.edx = kb;
    if (kb > 0xFFFF || xms(0x09, &r) != 1) return -1;
    xmshandle = (u16)r.edx;
    r = {};
    r.edx = xmshandle;
    if (xms(0x0C, &r) != 1) return -1;
    *at = (r.edx & 0xFFFF) << 16 | (r.ebx & 0xFFFF);
    return 0;
  }
  // Page-aligned, at the top; what lies below stays for the next one.
  u32 top = rawtop(), need = (size + 0xFFF) & ~0xFFFu;
  if (need < size || top - MEG < need) return -1;
  u32 base = top - need;
  if (!a20on()) {
    a20raw(1);
    if (!a20on()) return -1;
    a20ours = 1;
  }
  below15 = (u16)((base - MEG) >> 10);
  u32 *ivt = static_cast<u32 *>(flat(0));
  old15 = ivt[0x15];
  ivt[0x15] = (u32)xseg << 16 | reinterpret_cast<u32>(&hook15);
  hooked = 1;
  *at = base;
  return 0;
}

void freemem() {
  Rmregs r;
  if (xmshandle) {
    r = {};
    r.edx = xmshandle;
    xms(0x0D, &r);
    r = {};
    r.edx = xmshandle;
    xms(0x0A, &r);
    xmshandle = 0;
  }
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
  blocks[0] = {at, size, 0};
  nblocks = 1;
}

int poolget(u32 size, u32 *at, u32 *handle) {
  if (size == 0) return -1;
  size = (size + 15) & ~15u;
  for (int i = 0; i < nblocks; i++) {
    Block *b = &blocks[i];
    if (b->used || b->size < size) continue;
    if (b->size > size) {
      if (nblocks == NBLOCKS) return -1;
      for (int j = nblocks; j > i + 1; j--) blocks[j] = blocks[j - 1];
      blocks[i + 1] = {b->at + size, b->size - size, 0};
      nblocks++;
      b->size = size;
    }
    b->used = 1;
    *at = *handle = b->at;
    return 0;
  }
  return -1;
}

int poolput(u32 handle) {
  for (int i = 0; i < nblocks; i++) {
    if (blocks[i].at != handle || !blocks[i].used) continue;
    blocks[i].used = 0;
    // Joins it with free neighbours.
    if (i + 1 < nblocks && !blocks[i + 1].used) {
      blocks[i].size += blocks[i + 1].size;
      for (int j = i + 1; j + 1 < nblocks; j++) blocks[j] = blocks[j + 1];
      nblocks--;
    }
    if (i > 0 && !blocks[i - 1].used) {
      blocks[i - 1].size += blocks[i].size;
      for (int j = i; j + 1 < nblocks; j++) blocks[j] = blocks[j + 1];
      nblocks--;
    }
    return 0;
  }
  return -1;
}

u32 poolfree() {
  u32 n = 0;
  for (int i = 0; i < nblocks; i++)
    if (!blocks[i].used) n += blocks[i].size;
  return n;
}

u32 poollargest() {
  u32 n = 0;
  for (int i = 0; i < nblocks; i++)
    if (!blocks[i].used && blocks[i].size > n) n = blocks[i].size;
  return n;
}
