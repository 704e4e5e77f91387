// The interrupt table and the fault tasks, built as desc.h builds every
// descriptor.
#include "desc.h"

#include "le.h"
#include "x.h"

void buildidt() {
  for (int v = 0; v < 256; v++) {
    if (v == 8 || v == 12)
      setgate(idt + v * 8, v == 8 ? SDFTASK : SSSTASK, 0, GTASK);
    else
      setgate(idt + v * 8, SXCODE, isrtab[v], GINTR);
  }
  // Controllers that a VCPI server moved: their interrupts' own entries.
  for (int i = 0; i < 8; i++) {
    if (picmaster != 0x08) setgate(idt + (picmaster + i) * 8, SXCODE, irqtab[i], GINTR);
    if (picslave != 0x70) setgate(idt + (picslave + i) * 8, SXCODE, irqtab[8 + i], GINTR);
  }
  setidt();
}

void buildtss() {
  u32 cr3 = getcr3();
  // A task switch saves no CR3: the program's task returns from a fault
  // task to the page tables its TSS names.
  memset(tss, 0, TSSSIZE);
  wr32(tss + TSSCR3, cr3);
  wr16(tss + TSSIOMAP, TSSSIZE);
  void (*const entry[2])() = {dftask, sstask};
  u8 *const top[2] = {dfstacktop, ssstacktop};
  for (int i = 0; i < 2; i++) {
    u8 *t = tss + (i + 1) * TSSSIZE;
    memset(t, 0, TSSSIZE);
    wr32(t + TSSCR3, cr3);
    wr32(t + TSSEIP, imgoff(entry[i]));
    wr32(t + TSSEFLAGS, FLRESV);
    // A word of room above: a program's INT 8 or INT 0Ch reaches the task
    // without the error code that the task takes off its stack.
    wr32(t + TSSESP, imgoff(top[i]) - 16);
    wr32(t + TSSCS, SXCODE);
    wr32(t + TSSES, SXDATA);
    wr32(t + TSSSS, SXDATA);
    wr32(t + TSSDS, SXDATA);
    wr16(t + TSSIOMAP, TSSSIZE);  // no I/O permission map
  }
}
