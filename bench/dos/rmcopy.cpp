// RMCOPY [FILE]: the reference copy that QTAP.EXE is measured against, a
// 16-bit real-mode program: the named file's bytes (read in blocks of 16 KB)
// or, with no name, standard input as DOS text (blocks of 32 KB: a CR
// dropped and the byte after it kept, 0x1A the end) to standard output with
// each LF as CR LF, in blocks of 16 KB (the tiny model leaves no room for
// 32). The same input blocks as QTAP.EXE's.
#include "../../platform/pcore.h"
#include "../../platform/dos16/dos.h"

using namespace dos;

namespace {

constexpr unsigned INFILE = 16 << 10, INSTD = 32 << 10, OUT = 16 << 10;
char in[INSTD];
char out[OUT + 2];
unsigned n;

void put(char c) {
  if (c == '\n') out[n++] = '\r';
  out[n++] = c;
  if (n >= OUT) {
    dwrite(1, out, n);
    n = 0;
  }
}

}  // namespace

int appmain(int argc, char **argv) {
  int h = 0;
  unsigned block = INSTD;
  if (argc > 1) {
    h = dopen(argv[1], 0);
    if (h < 0) return 1;
    block = INFILE;
  }
  int text = argc <= 1, cr = 0;
  for (;;) {
    int got = dread(h, in, block);
    if (got <= 0) break;
    for (int i = 0; i < got; i++) {
      char c = in[i];
      if (!text) {
        put(c);
        continue;
      }
      if (!cr && c == '\r') {
        cr = 1;
        continue;
      }
      cr = 0;
      if (c == 0x1A) goto end;
      put(c);
    }
  }
end:
  if (n) dwrite(1, out, n);
  return 0;
}
