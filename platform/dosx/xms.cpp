// The XMS driver: blocks of extended memory, locked at their physical
// address, and the local enable of A20 while the extender holds any.
#include "x.h"

namespace {

XSTATE u32 xmsentry;  // the driver's far entry (segment:offset), 0 without one
XSTATE int a20local;  // the driver's local enable was asked for

// Calls the driver with AH = fn and the registers of r; gives AX.
u16 xms(u8 fn, Rmregs *r) {
  r->eax = (u32)fn << 8;
  r->ip = (u16)xmsentry;
  r->cs = (u16)(xmsentry >> 16);
  r->flags = 0;
  rmcall(r, 0);
  return (u16)r->eax;
}

}  // namespace

int xmsfind() {
  Rmregs r = {};
  r.eax = 0x4300;
  rmint(0x2F, &r);
  if ((r.eax & 0xFF) != 0x80) return 0;
  r = {};
  r.eax = 0x4310;
  rmint(0x2F, &r);
  xmsentry = (u32)r.es << 16 | (r.ebx & 0xFFFF);
  return 1;
}

int xmsget(u32 size, u32 *at, u16 *handle) {
  u32 kb = size >> 10;
  Rmregs r = {};
  if (!a20local) {
    if (xms(0x05, &r) != 1) return -1;
    a20local = 1;
  }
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
  *at = (r.edx & 0xFFFF) << 16 | (r.ebx & 0xFFFF);
  *handle = h;
  return 0;
}

void xmsput(u16 handle) {
  Rmregs r = {};
  r.edx = handle;
  xms(0x0D, &r);
  r = {};
  r.edx = handle;
  xms(0x0A, &r);
}

u32 xmsfree(u32 *total) {
  Rmregs r = {};
  xms(0x08, &r);
  *total = (r.edx & 0xFFFF) << 10;
  // A block holds at most FFFFh KiB (function 09h takes them in DX).
  u32 kb = r.eax & 0xFFFF;
  return (kb < 0xFFFF ? kb : 0xFFFF) << 10 & ~0xFFFu;
}

void xmsdone() {
  if (!a20local) return;
  Rmregs r = {};
  xms(0x06, &r);
  a20local = 0;
}
