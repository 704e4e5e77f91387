// XTIME NAME COUNT PROG [ARGUMENT...]: starts PROG COUNT times with the
// arguments and waits for it each time. It creates the empty file NAME.BEG
// before the first start and NAME.END after the last (NAME.BAD instead when
// a start failed or PROG ended with another status than 0): the host
// measures the time between them from the files' times, as DOSBox does
// much of a start's work outside the time it emulates. When the variable
// STDIN names a file, each start has its standard input on that file opened
// anew; STDOUT names a file (NUL among them) created anew for each start's
// standard output.
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

void mark(const char *name, const char *ext) {
  char path[16];
  unsigned n = 0;
  for (const char *p = name; *p && n < 8; p++) path[n++] = *p;
  for (const char *p = ext; (path[n++] = *p) != 0; p++) {
  }
  int h = dcreate(path);
  if (h >= 0) dclose(h);
}

}  // namespace

int appmain(int argc, char **argv) {
  if (argc < 4) return 1;
  unsigned count = 0;
  for (const char *p = argv[2]; *p >= '0' && *p <= '9'; p++) count = count * 10 + (unsigned)(*p - '0');
  char tail[128];
  unsigned len = 0;
  for (int i = 4; i < argc; i++) {
    tail[1 + len++] = ' ';
    for (const char *p = argv[i]; *p && len < 126; p++) tail[1 + len++] = *p;
  }
  tail[0] = (char)len;
  tail[1 + len] = '\r';
  Execblk b = {0, (u16)(u32)tail, myseg(), 0x5C, pspseg, 0x6C, pspseg};
  static char in[128], out[128], err[128], st[8];
  int hasin = envget("STDIN", in, sizeof in) == 0, hasout = envget("STDOUT", out, sizeof out) == 0;
  int haserr = envget("STDERR", err, sizeof err) == 0;
  unsigned want = 0;
  if (envget("STATUS", st, sizeof st) == 0)
    for (const char *p = st; *p >= '0' && *p <= '9'; p++) want = want * 10 + (unsigned)(*p - '0');
  Regs r = {0x4500, 0, 0, 0, 0, 0, 0};
  int saved0 = intdos(&r) == 0 ? r.ax : -1;
  r = {0x4500, 1, 0, 0, 0, 0, 0};
  int saved1 = intdos(&r) == 0 ? r.ax : -1;
  r = {0x4500, 2, 0, 0, 0, 0, 0};
  int saved2 = intdos(&r) == 0 ? r.ax : -1;
  mark(argv[1], ".BEG");
  int bad = 0;
  for (unsigned i = 0; i < count && !bad; i++) {
    int h;
    if (hasin && (h = dopen(in, 0)) >= 0) {
      ddup2(h, 0);
      dclose(h);
    }
    if (hasout && (h = dcreate(out)) >= 0) {
      ddup2(h, 1);
      dclose(h);
    }
    if (haserr && (h = dcreate(err)) >= 0) {
      ddup2(h, 2);
      dclose(h);
    }
    bad = dosexec(0x4B00, argv[3], &b) || (unsigned)dexitcode() != want;
    if (hasin && saved0 >= 0) ddup2(saved0, 0);
    if (hasout && saved1 >= 0) ddup2(saved1, 1);
    if (haserr && saved2 >= 0) ddup2(saved2, 2);
  }
  mark(argv[1], bad ? ".BAD" : ".END");
  return bad;
}
