// DOSMEM: writes one line of what memory is free now, for tests that check
// that a run gives back all it took:
//   conv=N xms=N raw=N
// conv: the largest free block of conventional memory in paragraphs; xms:
// the XMS driver's free extended memory in KB (-1 without a driver); raw:
// what INT 15h function 88h reports, in KB.
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

// The XMS driver's entry, and a call of its function AH with DX.
u32 xmsentry;

u16 xmsfree() {
  u16 kb = 0;
  u16 seg = (u16)(xmsentry >> 16), off = (u16)xmsentry;
  u16 far[2] = {off, seg};
  asm volatile("movb $0x08, %%ah\n\tlcallw *%1" : "=d"(kb) : "m"(far) : "ax", "bx", "cx", "memory");
  return kb;
}

}  // namespace

int appmain(int, char **) {
  static Rec r;
  Regs g = {0x4800, 0xFFFF, 0, 0, 0, 0, 0};
  intdos(&g);
  puts(&r, "conv=");
  putdec(&r, g.bx);
  u16 ax, bx, es;
  asm volatile("int $0x2F" : "=a"(ax) : "a"((u16)0x4300));
  puts(&r, " xms=");
  if ((ax & 0xFF) == 0x80) {
    asm volatile("pushw %%es\n\tint $0x2F\n\tmovw %%es, %1\n\tpopw %%es"
                 : "=b"(bx), "=r"(es)
                 : "a"((u16)0x4310)
                 : "memory");
    xmsentry = (u32)es << 16 | bx;
    putdec(&r, xmsfree());
  } else {
    puts(&r, "-1");
  }
  u16 raw;
  u8 cf;
  asm volatile("int $0x15\n\tsetc %1" : "=a"(raw), "=qm"(cf) : "a"((u16)0x8800) : "cc");
  puts(&r, " raw=");
  putdec(&r, cf ? 0 : raw);
  puts(&r, "\r\n");
  dwrite(1, r.buf, r.n);
  return 0;
}
