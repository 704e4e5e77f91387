// XTICK: computes without calling DOS until the BIOS tick has advanced by
// 18 (about a second), or gives up after a count of steps that takes
// several seconds. The sum it computes meanwhile (with add and adc, so
// that a lost carry shows) and FS and GS, holding selectors of its own,
// must come through every interrupt that arrives. Writes TICK.TXT.
#include "xtest.h"

using namespace xtest;

namespace {

u16 getfs() {
  u16 s;
  asm volatile("movw %%fs, %0" : "=r"(s));
  return s;
}
u16 getgs() {
  u16 s;
  asm volatile("movw %%gs, %0" : "=r"(s));
  return s;
}

}  // namespace

int appmain(int, char **) {
  recopen("TICK.TXT");
  Regs r;
  i31(&r, 0x0002, 0x40);
  u16 fs = (u16)r.eax;
  i31(&r, 0x0002, 0xB800);
  u16 gs = (u16)r.eax;
  asm volatile("movw %0, %%fs\n\tmovw %1, %%gs" : : "r"(fs), "r"(gs));

  u32 start = peek<u32>(0x46C), n = 0;
  unsigned long long sum = 0;
  constexpr u32 LIMIT = 1u << 30;
  for (; n < LIMIT && peek<u32>(0x46C) - start < 18; n++) {
    sum += n;
    asm volatile("" : "+r"(sum));
  }
  unsigned long long want = (unsigned long long)n * (n - 1) / 2;
  NOTE("tick: %s\n", peek<u32>(0x46C) - start >= 18 ? "advanced by 18 while computing" : "stopped");
  NOTE("sum: %s\n", n > 1000 && sum == want ? "right" : "wrong");
  NOTE("FS and GS: %s\n", getfs() == fs && getgs() == gs ? "kept" : "changed");
  asm volatile("movw %0, %%fs\n\tmovw %0, %%gs" : : "r"((u16)0));
  sclose(rec);
  return 0;
}
