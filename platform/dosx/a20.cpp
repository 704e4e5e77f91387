// The address line A20, without an XMS driver: turned on or off the ways
// the PC documentation gives, in its order: the BIOS (INT 15h function
// 24h), then the keyboard controller's output port, then port 92h, whose
// write does other things on some boards. After each, a wait for the line
// to follow.
//
// Every wait is bounded by time, not by a count of reads, which a faster
// CPU gets through sooner: each round writes the delay port 80h, which
// takes the same time (an ISA bus cycle, about 1 us) on every PC. The BIOS
// tick cannot serve here: the extender runs its services with interrupts
// off, so the tick does not advance while it waits.
#include "x.h"

namespace {

constexpr long ROUNDS = 100000;  // rounds of a wait: at least 0.1 s
constexpr u16 KDATA = 0x60, KSTAT = 0x64, FAST = 0x92, DELAY = 0x80;
constexpr u8 KOBF = 1;  // status: a byte waits in the output buffer
constexpr u8 KIBF = 2;  // status: the controller has not taken our last byte

void delay() { outb(DELAY, 0); }

// INT 15h AX=2401h (on) or 2400h: 0 when the BIOS reports it done.
int bybios(int on) {
  Rmregs r = {};
  r.eax = on ? 0x2401 : 0x2400;
  return rmint(0x15, &r) == 0 ? 0 : -1;
}

// Waits until the keyboard controller can take a byte, reading away each
// byte that waits in its output buffer meanwhile (a stale one keeps some
// controllers from taking a command). Gives 0, or -1 when there is no
// controller (a status of FFh) or it does not get ready in time.
int kbcready() {
  for (long i = 0; i < ROUNDS; i++) {
    delay();
    u8 s = inb(KSTAT);
    if (s == 0xFF) return -1;
    if (s & KOBF) {
      delay();
      (void)inb(KDATA);
    } else if (!(s & KIBF)) {
      return 0;
    }
  }
  return -1;
}

// Waits for A20 to be as asked; gives 1 when it is in time.
int a20is(int on) {
  for (long i = 0; i < ROUNDS; i++) {
    if (a20on() == on) return 1;
    delay();
  }
  return a20on() == on;
}

// Writes the controller's output port with A20's bit as asked (the other
// bits as the PC keeps them: reset off, the keyboard's lines idle). Gives 0
// when the controller took the command and its byte, -1 when it did not.
int bykbc(int on) {
  if (kbcready() < 0) return -1;
  outb(KSTAT, 0xD1);
  if (kbcready() < 0) return -1;
  outb(KDATA, on ? 0xDF : 0xDD);
  return kbcready();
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
  if (bybios(on) == 0 && a20is(on)) return 0;
  int kbc = bykbc(on);
  if (kbc == 0 && a20is(on)) return 0;
  // Port 92h: bit 1 is A20, bit 0 resets the CPU; the others stay. A port
  // that reads FFh is not there.
  u8 v = inb(FAST);
  if (v != 0xFF) {
    outb(FAST, (u8)(on ? (v | 2) & ~1 : v & ~3));
    if (a20is(on)) return 0;
  }
  return kbc < 0 ? -2 : -1;
}
