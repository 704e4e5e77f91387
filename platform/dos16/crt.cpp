// The C++ side of a DOS program's start-up: the argument vector from the
// environment block and the command tail, then the program's entry.
#include "../pcore.h"
#include "dos.h"

using namespace dos;

u16 dos::pspseg;

namespace {

constexpr int NPATH = 128;  // bytes of entry 0, the NUL included
// A tail of 127 bytes splits into at most 64 arguments (a quoted one needs
// no separator after it, but at least its two quotes).
constexpr int NARGS = 66;

char self[NPATH];
char words[256];  // the arguments, each with its NUL
char *args[NARGS];

// Entry 0: the program's full path, which DOS 3 and later put behind the
// environment's last variable and a word count of 1. Empty where it is
// missing.
void findself() {
  u16 env = envseg();
  if (!env) return;
  u16 off = 0;
  while (off < 0x8000 && (peekb(env, off) || peekb(env, (u16)(off + 1)))) off++;
  off = (u16)(off + 2);
  if (off >= 0x8000 || peekw(env, off) < 1) return;
  off = (u16)(off + 2);
  for (int i = 0; i < NPATH - 1; i++) {
    u8 c = peekb(env, (u16)(off + i));
    if (!c) break;
    self[i] = (char)c;
  }
}

int blank(int c) { return c == ' ' || c == '\t'; }

// Splits the command tail: blanks and tabs separate arguments. One that
// begins with a double quote runs to the next double quote, without the
// quotes, and needs no separator after it; inside it a backslash before a
// double quote or a backslash stands for that second character. Elsewhere
// a backslash before a double quote stands for the quote. Gives the count.
int splittail() {
  unsigned n = peekb(pspseg, 0x80);
  if (n > 127) n = 127;
  char tail[128];
  unsigned len = 0;
  for (; len < n; len++) {
    u8 c = peekb(pspseg, (u16)(0x81 + len));
    if (c == '\r') break;
    tail[len] = (char)c;
  }
  int argc = 1;
  char *out = words;
  unsigned i = 0;
  for (;;) {
    while (i < len && blank(tail[i])) i++;
    if (i >= len) break;
    args[argc++] = out;
    if (tail[i] == '"') {
      for (i++; i < len && tail[i] != '"'; i++) {
        if (tail[i] == '\\' && i + 1 < len && (tail[i + 1] == '"' || tail[i + 1] == '\\')) i++;
        *out++ = tail[i];
      }
      if (i < len) i++;
    } else {
      for (; i < len && !blank(tail[i]); i++) {
        if (tail[i] == '\\' && i + 1 < len && tail[i + 1] == '"') i++;
        *out++ = tail[i];
      }
    }
    *out++ = 0;
  }
  args[argc] = nullptr;
  return argc;
}

}  // namespace

// Called by the assembly start-up with DS = ES = SS = CS; never returns.
extern "C" [[noreturn]] void dosmain() {
  findself();
  args[0] = self;
  int argc = splittail();
  pexit(appmain(argc, args));
}
