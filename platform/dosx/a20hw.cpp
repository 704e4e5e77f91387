// The machine as a20.cpp sees it, on DOS: the I/O ports, the BIOS and the
// wrap test.
#include "x.h"

uint8_t a20in(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

void a20out(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

int a20bios(int on) {
  Rmregs r = {};
  r.eax = on ? 0x2401 : 0x2400;
  return rmint(0x15, &r) == 0 ? 0 : -1;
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
