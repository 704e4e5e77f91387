// Without an XMS driver, the extended memory that INT 15h function 88h
// reports, taken from its top down in runs, each right below the ones
// before it; the extender's hook of 88h answers only what lies below its
// lowest run, so that a program started meanwhile takes memory that does
// not overlap.
#include "x.h"

namespace {

XSTATE int hooked;    // INT 15h answers below the extender's memory
XSTATE int a20ours;   // A20 was off and the extender turned it on
XSTATE u32 rawlow;    // the low end of the memory taken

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
  return static_cast<const u32 *>(flat(0))[0x15] == ((u32)xseg << 16 | imgoff(hook15));
}

// Turns A20 on for the first run: gives 0, or MNOKBC or MNOA20.
int needa20() {
  if (a20on()) return 0;
  int e = a20raw(1);
  if (e == -2) return MNOKBC;
  if (e < 0 || !a20on()) return MNOA20;
  a20ours = 1;
  return 0;
}

}  // namespace

// A run can be taken below the lowest only while INT 15h is still the
// extender's: another program hooked it after the extender and may have
// memory right below.
u32 rawtop() {
  if (!hooked) return (MEG + (rawkb() << 10)) & ~0xFFFu;
  return stillours() ? rawlow : 0;
}

int rawget(u32 size, u32 *at) {
  u32 top = rawtop();
  if (top < MEG || top - MEG < size) return -1;
  if (int e = needa20()) return e;
  if (!hooked) {
    u32 *ivt = static_cast<u32 *>(flat(0));
    old15 = ivt[0x15];
    ivt[0x15] = (u32)xseg << 16 | imgoff(hook15);
    hooked = 1;
  }
  rawlow = top - size;
  below15 = (u16)((rawlow - MEG) >> 10);
  *at = rawlow;
  return 0;
}

int rawput(u32 at, u32 size) {
  if (at != rawlow || !stillours()) return -1;
  rawlow += size;
  below15 = (u16)((rawlow - MEG) >> 10);
  return 0;
}

void rawdone() {
  if (hooked) {
    static_cast<u32 *>(flat(0))[0x15] = old15;
    hooked = 0;
  }
  if (a20ours) {
    a20raw(0);
    a20ours = 0;
  }
}
