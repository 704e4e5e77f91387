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
#include "a20.h"

namespace {

constexpr long ROUNDS = 100000;  // rounds of a wait: at least 0.1 s
constexpr uint16_t KDATA = 0x60, KSTAT = 0x64, FAST = 0x92, DELAY = 0x80;
constexpr uint8_t KOBF = 1;  // status: a byte waits in the output buffer
constexpr uint8_t KIBF = 2;  // status: the controller has not taken our last byte

void delay() { a20out(DELAY, 0); }

// Waits until the keyboard controller can take a byte, reading away each
// byte that waits in its output buffer meanwhile (a stale one keeps some
// controllers from taking a command). Gives 0, or -1 when there is no
// controller (a status of FFh) or it does not get ready in time.
int kbcready() {
  for (long i = 0; i < ROUNDS; i++) {
    delay();
    uint8_t s = a20in(KSTAT);
    if (s == 0xFF) return -1;
    if (s & KOBF) {
      delay();
      (void)a20in(KDATA);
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
  a20out(KSTAT, 0xD1);
  if (kbcready() < 0) return -1;
  a20out(KDATA, on ? 0xDF : 0xDD);
  return kbcready();
}

}  // namespace

int a20raw(int on) {
  if (a20bios(on) == 0 && a20is(on)) return 0;
  int kbc = bykbc(on);
  if (kbc == 0 && a20is(on)) return 0;
  // Port 92h: bit 1 is A20, bit 0 resets the CPU; the others stay. A port
  // that reads FFh is not there.
  uint8_t v = a20in(FAST);
  if (v != 0xFF) {
    a20out(FAST, (uint8_t)(on ? (v | 2) & ~1 : v & ~3));
    if (a20is(on)) return 0;
  }
  return kbc < 0 ? -2 : -1;
}
