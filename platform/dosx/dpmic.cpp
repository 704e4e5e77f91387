// The extender as a DPMI host's client, above the seam: the program's
// INT 20h, 21h and 27h hooked to the extender's entries (its INT 31h is
// the host's), the exceptions to the handlers of dpmic.S, and the host's
// memory blocks as a source of the pool's regions.
#include "le.h"
#include "x.h"

namespace {

constexpr u8 hooked[3] = {0x20, 0x21, 0x27};
XSTATE u32 oldvec[3][2];  // the host's vectors before the hooks: offset, selector
XSTATE int nhooked;

}  // namespace

void hostinit() {
  for (u32 v = 0; v < 15; v++) int31(0x0203, v, selxcode, imgoff(excstubs) + 4 * v);
  for (; nhooked < 3; nhooked++) {
    u32 n = hooked[nhooked];
    int31(0x0204, n);
    oldvec[nhooked][0] = hostout.edx;
    oldvec[nhooked][1] = hostout.ecx;
    int31(0x0205, n, selxcode, isrtab[n]);
  }
}

void hostdone() {
  while (nhooked > 0) {
    nhooked--;
    int31(0x0205, hooked[nhooked], oldvec[nhooked][1], oldvec[nhooked][0]);
  }
}

int hostget(u32 size, u32 *at, u32 *handle) {
  if (int31(0x0501, size >> 16, size & 0xFFFF)) return -1;
  *at = hostout.ebx << 16 | (u16)hostout.ecx;
  *handle = hostout.esi << 16 | (u16)hostout.edi;
  return 0;
}

void hostput(u32 handle) { int31(0x0502, 0, 0, 0, handle >> 16, handle & 0xFFFF); }

u32 hostfree(u32 *total) {
  u32 info[12];
  info[0] = 0;
  int31(0x0500, 0, 0, 0, 0, imgoff(info));
  return *total = info[0] & ~0xFFFu;
}
