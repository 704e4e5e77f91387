// XMEM [FILE]: writes to FILE (standard output without one) what a DOS
// program sees of memory, for comparing before and after an extended
// program ran:
//   xms=FREE/LARGEST   KB free in all and in the largest block, as the XMS
//                      driver reports them ("xms=none" without a driver)
//   raw=KB             what INT 15h function 88h reports
//   int15=SSSS:OOOO    the INT 15h, 23h and 24h vectors
//   int23=... int24=...
//   a20=on or off      whether the address line A20 is enabled
//   low=PARAS          the largest free block of conventional memory
// and the line end, in one line.
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

u32 xmsentry;  // the driver's far entry, offset in the low word

// INT 2Fh with AX = ax; gives AX and, in *es and *bx, ES and BX.
u16 int2f(u16 ax, u16 *es, u16 *bx) {
  u16 e = 0, b = 0;
  asm volatile("pushw %%es\n\tint $0x2f\n\tmovw %%es, %1\n\tpopw %%es"
               : "+a"(ax), "=r"(e), "=b"(b)
               :
               : "memory", "cc");
  *es = e;
  *bx = b;
  return ax;
}

}  // namespace

int appmain(int argc, char **argv) {
  static Rec r;
  u16 es, bx;
  puts(&r, "xms=");
  if ((int2f(0x4300, &es, &bx) & 0xFF) != 0x80) {
    puts(&r, "none");
  } else {
    int2f(0x4310, &es, &bx);
    xmsentry = (u32)es << 16 | bx;
    u16 largest = 0x0800, total = 0;
    asm volatile("lcallw *%2" : "+a"(largest), "=d"(total) : "m"(xmsentry) : "bx", "memory", "cc");
    putdec(&r, total);
    puts(&r, "/");
    putdec(&r, largest);
  }
  u16 kb = 0x8800;
  asm volatile("int $0x15" : "+a"(kb) : : "memory", "cc");
  puts(&r, " raw=");
  putdec(&r, kb);
  static const u8 vecs[3] = {0x15, 0x23, 0x24};
  for (u8 v : vecs) {
    puts(&r, v == 0x15 ? " int15=" : v == 0x23 ? " int23=" : " int24=");
    puthex(&r, peekw(0, (u16)(v * 4 + 2)));
    puts(&r, ":");
    puthex(&r, peekw(0, (u16)(v * 4)));
  }
  // With A20 off, FFFF:0510 is 0000:0500 again.
  u8 lo = peekb(0, 0x500);
  pokeb(0, 0x500, (u8)~peekb(0xFFFF, 0x510));
  puts(&r, peekb(0, 0x500) == peekb(0xFFFF, 0x510) ? " a20=off" : " a20=on");
  pokeb(0, 0x500, lo);
  Regs m = {0x4800, 0xFFFF, 0, 0, 0, 0, 0};
  intdos(&m);
  puts(&r, " low=");
  puthex(&r, m.bx);
  puts(&r, "\r\n");
  if (argc > 1)
    save(&r, argv[1]);
  else
    dwrite(1, r.buf, r.n);
  return 0;
}
