// XKEYS N: computes without calling DOS or the BIOS until the BIOS keyboard
// buffer holds N keys (at most 15; its head and tail words in the BIOS data
// area tell) or 10 seconds have passed, while the test presses keys; then
// takes every key from the buffer through INT 16h and writes their
// characters to KEYS.TXT. The keyboard's interrupts arrived in protected
// mode meanwhile. READY.TXT, created before the computation, tells the
// test when to press them.
#include "xtest.h"

using namespace xtest;

int appmain(int argc, char **argv) {
  u32 want = 0;
  for (const char *p = argc > 1 ? argv[1] : "1"; *p >= '0' && *p <= '9'; p++) want = want * 10 + (u32)(*p - '0');
  Regs r;
  if (i21(&r, 0x3C00, 0, 0x20, flat("READY.TXT")) == 0) i21(&r, 0x3E00, r.eax & 0xFFFF);
  u32 start = peek<u32>(0x46C);
  while (peek<u32>(0x46C) - start < 182 && ((peek<u16>(0x41C) - peek<u16>(0x41A)) & 31) / 2 < want) {
  }
  char keys[16];
  unsigned k = 0;
  for (;;) {
    u32 a = 0x0100;
    u8 none;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(a), "=qm"(none) : : "memory", "cc");
    if (none || k == sizeof keys) break;
    a = 0;
    asm volatile("int $0x16" : "+a"(a) : : "memory", "cc");
    keys[k++] = (char)a;
  }
  recopen("KEYS.TXT");
  swrite(rec, keys, k);
  sclose(rec);
  return 0;
}
