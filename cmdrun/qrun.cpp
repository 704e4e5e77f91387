// qrun: joins its arguments with single blanks into one command line and
// runs it. Exits 0 when every command was started, 1 when one could not be;
// a line that cannot be parsed ends with 99 inside the runner.
#include <string.h>

#include "platform.h"
#include "qtap.h"
#include "tool.h"

int appmain(int argc, char **argv) {
  argv = expandargs(&argc, argv);
  size_t len = 1;
  for (int i = 1; i < argc; i++) len += strlen(argv[i]) + 1;
  char *line = static_cast<char *>(palloc(len));
  if (!line) {
    sprint(errstream, "%s: Out of memory\n", progname);
    return 1;
  }
  char *p = line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) *p++ = ' ';
    size_t n = strlen(argv[i]);
    memcpy(p, argv[i], n);
    p += n;
  }
  *p = 0;
  int r = runcmd(line);
  pfree(line);
  return r == 0 ? 0 : 1;
}
