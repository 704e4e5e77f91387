// XARGS: what a program sees of its command line. Writes ARGS.TXT: the
// argument vector the runtime built (entry 0 is the program's path from
// the environment), the command tail in the PSP, the environment variable
// XV, the current directory, and the bytes of the file that an argument
// beginning with '@' names.
#include "xtest.h"

using namespace xtest;

int appmain(int argc, char **argv) {
  recopen("ARGS.TXT");
  NOTE("argc=%d\n", argc);
  for (int i = 0; i < argc; i++) NOTE("argv[%d]=[%s]\n", i, argv[i]);
  const u8 *psp = dos32::psp();
  char tail[128];
  unsigned n = psp[0x80] < 127 ? psp[0x80] : 127;
  memcpy(tail, psp + 0x81, n);
  tail[n] = 0;
  NOTE("tail=[%s]%s\n", tail, psp[0x81 + n] == '\r' ? "" : " no CR");
  const char *xv = pgetenv("XV");
  NOTE("XV=[%s]\n", xv ? xv : "unset");
  char cwd[64];
  Regs r;
  i21(&r, 0x4700, 0, 0, 0, flat(cwd));
  NOTE("cwd=[%s]\n", cwd);
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] != '@') continue;
    Stream *s = sopen(argv[i] + 1, "rb");
    char buf[512];
    size_t got = s ? sread(s, buf, sizeof buf - 1) : 0;
    buf[got] = 0;
    if (s) sclose(s);
    NOTE("%s=[%s]\n", argv[i], s ? buf : "none");
  }
  sclose(rec);
  return 0;
}
