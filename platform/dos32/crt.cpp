// The C++ side of a 32-bit DOS program's start-up: the PSP and environment
// from the extender, the argument vector from the command tail and the
// environment's program path, then the program's entry.
#include "../dostail.h"
#include "../platform.h"
#include "dos32.h"

using namespace dos32;

namespace {

constexpr int NPATH = 128;  // bytes of entry 0, the NUL included

u8 *pspbase;
char self[NPATH];
char words[128 + TAILARGS];
char *args[TAILARGS + 2];

// Entry 0: the program's full path, which follows the environment's last
// variable and a word count of 1. Empty where it is missing.
void findself() {
  const char *env = environ();
  if (!env) return;
  unsigned off = 0;
  // The variables end with an empty one: one NUL more, or the only one.
  if (env[0]) {
    while (off < 0x8000 && (env[off] || env[off + 1])) off++;
    off++;
  }
  off++;
  if (off >= 0x8000 || (u8)env[off] != 1 || env[off + 1] != 0) return;
  const char *p = env + off + 2;
  for (int i = 0; i < NPATH - 1 && p[i]; i++) self[i] = p[i];
}

}  // namespace

namespace dos32 {

u8 *psp() { return pspbase; }

const char *environ() {
  u16 seg = *reinterpret_cast<u16 *>(pspbase + 0x2C);
  return seg ? reinterpret_cast<const char *>((u32)seg << 4) : nullptr;
}

void dexit(int status) {
  Regs r = {0x4C00u | (u32)(status & 0xFF), 0, 0, 0, 0, 0};
  int21(&r);
  for (;;) {
  }
}

}  // namespace dos32

// Called by the assembly start-up; never returns.
extern "C" [[noreturn]] void dosmain() {
  Regs r = {0x6200, 0, 0, 0, 0, 0};
  int21(&r);
  r = {0x0006, r.ebx & 0xFFFF, 0, 0, 0, 0};
  int31(&r);
  pspbase = reinterpret_cast<u8 *>((r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF));
  findself();
  args[0] = self;
  unsigned len = pspbase[0x80] < 127 ? pspbase[0x80] : 127;
  char tail[128];
  unsigned n = 0;
  for (; n < len && pspbase[0x81 + n] != '\r'; n++) tail[n] = (char)pspbase[0x81 + n];
  int argc = splittail(tail, n, words, args);
  // Output to the console is shown line by line, as a person types.
  r = {0x4400, 1, 0, 0, 0, 0};
  if (int21(&r) == 0 && (r.edx & 0x82) == 0x82) outstream->flags |= SLINE;
  pexit(appmain(argc, args));
}
