// The C++ side of a DOS program's start-up: the argument vector from the
// environment block and the command tail, then the program's entry.
#include "../dostail.h"
#include "../pcore.h"
#include "dos.h"

using namespace dos;

u16 dos::pspseg;

namespace {

constexpr int NPATH = 128;  // bytes of entry 0, the NUL included

char self[NPATH];
char words[128 + TAILARGS];  // the arguments, each with its NUL
char *args[TAILARGS + 2];

// Entry 0: the program's full path, which DOS 3 and later put behind the
// environment's last variable and a word count of 1. Empty where it is
// missing.
void findself() {
  u16 env = envseg();
  if (!env) return;
  u16 off = 0;
  // The variables end with an empty one: one NUL more, or the only one.
  if (peekb(env, 0)) {
    while (off < 0x8000 && (peekb(env, off) || peekb(env, (u16)(off + 1)))) off++;
    off++;
  }
  off++;
  if (off >= 0x8000 || peekw(env, off) < 1) return;
  off = (u16)(off + 2);
  for (int i = 0; i < NPATH - 1; i++) {
    u8 c = peekb(env, (u16)(off + i));
    if (!c) break;
    self[i] = (char)c;
  }
}

// The command tail from the PSP, split the DOS way.
int args_from_tail() {
  unsigned n = peekb(pspseg, 0x80);
  if (n > 127) n = 127;
  char tail[128];
  unsigned len = 0;
  for (; len < n; len++) {
    u8 c = peekb(pspseg, (u16)(0x81 + len));
    if (c == '\r') break;
    tail[len] = (char)c;
  }
  return splittail(tail, len, words, args);
}

}  // namespace

// Called by the assembly start-up with DS = ES = SS = CS; never returns.
extern "C" [[noreturn]] void dosmain() {
  findself();
  args[0] = self;
  int argc = args_from_tail();
  pexit(appmain(argc, args));
}
