// The extender's start-up in real mode, after the CPU checks and before the
// first switch to protected mode: the descriptor table and the images of
// GDTR and IDTR. Compiled as 16-bit code (the image's offsets are the same
// for both kinds of code); it calls nothing of the 32-bit code, and reaches
// only the image's own data.
#include "desc.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

extern "C" {
extern u32 xbase;
extern u16 xseg, pspseg;
extern u8 gdt[], idt[], tss[];
extern u8 gdtr[6], pmidtr[6];

// The base and limit of a descriptor table in the 6 bytes that LGDT and
// LIDT take.
static void tablereg(u8 *r, const u8 *table, u32 bytes) {
  u32 base = xbase + reinterpret_cast<u32>(table);
  r[0] = (u8)(bytes - 1);
  r[1] = (u8)((bytes - 1) >> 8);
  for (int i = 0; i < 4; i++) r[2 + i] = (u8)(base >> (8 * i));
}

void boot16() {
  xbase = (u32)xseg << 4;
  setdesc(gdt + SFLATCODE, 0, 0xFFFFF, DCODE, DPAGES);
  setdesc(gdt + SFLATDATA, 0, 0xFFFFF, DDATA, DPAGES);
  setdesc(gdt + SXCODE, xbase, 0xFFFFF, DCODE, DPAGES);
  setdesc(gdt + SXDATA, xbase, 0xFFFFF, DDATA, DPAGES);
  setdesc(gdt + SCODE16, xbase, 0xFFFF, DCODE, D16);
  setdesc(gdt + SDATA16, xbase, 0xFFFF, DDATA, D16);
  setdesc(gdt + SPSP, (u32)pspseg << 4, 0xFF, DDATA, D32);
  for (u32 i = 0; i < NTSS; i++)
    setdesc(gdt + STSS + 8 * i, xbase + reinterpret_cast<u32>(tss) + i * TSSSIZE, TSSSIZE - 1, DTSS, D16);
  tablereg(gdtr, gdt, NGDT * 8);
  tablereg(pmidtr, idt, 256 * 8);
}
}
