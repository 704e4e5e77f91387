// qsay: writes its arguments, "@" response files expanded, separated by
// single blanks, and a line end.
#include "platform.h"
#include "qtap.h"
#include "tool.h"

int appmain(int argc, char **argv) {
  argv = expandargs(&argc, argv);
  for (int i = 1; i < argc; i++) {
    if (i > 1) sputc(' ', outstream);
    sputs(argv[i], outstream);
  }
  sputc('\n', outstream);
  if (sflush(outstream) < 0) {
    sprint(errstream, "%s: Cannot write standard output\n", progname);
    return 1;
  }
  return 0;
}
