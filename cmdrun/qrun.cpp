// qrun: joins its arguments with single blanks into one command line and
// runs it. Exits 0 when every command was started, 1 when one could not be;
// a line that cannot be parsed ends with 99 inside the runner.
#include <string.h>

#include "platform.h"
#include "qtap.h"
#include "tool.h"
#include "version.h"

namespace {

const char usage[] =
    "usage: qrun LINE...\n"
    "Runs LINE, the arguments joined by blanks, with the command runner: commands\n"
    "with options (passed as one @file), < > >> redirections, | pipes, ; and ( ).\n"
    "Status 0 when every command was started, 1 when one could not be, 99 when\n"
    "the line does not parse. TRACEDOS set: each command is traced on standard\n"
    "error. qrun --version shows the version.\n";

}  // namespace

int appmain(int argc, char **argv) {
  // Only as the sole argument: any other line runs as it is.
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return sputs(usage, outstream) < 0;
  if (argc == 2 && strcmp(argv[1], "--version") == 0)
    return sputs("qrun (qtap) " QTAP_VERSION "\n", outstream) < 0;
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
