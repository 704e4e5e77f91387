// The address line A20, without an XMS driver: tested by reading, turned
// on and off through the BIOS, port 92h or the keyboard controller, with
// every wait bounded.
#include "x.h"

namespace {

constexpr long WAIT = 100000;  // reads before a wait gives up

void outb(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
u8 inb(u16 port) {
  u8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

// Waits until the keyboard controller can take a byte; gives 0, or -1 when
// it does not get ready.
int kbcready() {
  for (long i = 0; i < WAIT; i++)
    if (!(inb(0x64) & 2)) return 0;
  return -1;
}

// Waits a while for A20 to be as asked; gives 1 when it is.
int a20is(int on) {
  for (long i = 0; i < WAIT; i++)
    if (a20on() == on) return 1;
  return 0;
}

}  // namespace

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
