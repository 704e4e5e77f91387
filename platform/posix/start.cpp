// The start-up of a host program: builds the argument vector the DOS way
// and calls the program's entry.
#include <limits.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "posix.h"

// Entry 0: the full path of the running program's file, in DOS form: each
// '/' written as '\', and a backslash that belongs to a host name written
// as '/', which no host name holds, so that the stand-in extender turns the
// path back whole. A program that the stand-in runs from a handle (a file
// in memory, or one whose name is gone) has no file of its own; the
// stand-in gives it as argv[0] the path of the file it came from, in DOS
// form already. The system names a start from a handle /dev/fd/N (or
// /proc/self/fd/N) in the auxiliary vector.
static char selfpath[PATH_MAX];

static int fromhandle() {
  const char *fn = (const char *)getauxval(AT_EXECFN);
  return fn && (strncmp(fn, "/dev/fd/", 8) == 0 || strncmp(fn, "/proc/self/fd/", 14) == 0);
}

// Without a file found, entry 0 is argv[0] as it came; the launcher, which
// must name its file to the extender, fails in its start instead.
static char *findself(const char *argv0) {
  int dosform = fromhandle();
  ssize_t n = 0;
  if (!dosform && pselffile(selfpath) == 0) n = (ssize_t)strlen(selfpath);
  dosform = dosform || (n > 0 && strncmp(selfpath, "/memfd:", 7) == 0);
  if (n <= 0 || dosform) {
    n = 0;
    if (argv0) {
      size_t len = strlen(argv0);
      n = (ssize_t)(len < PATH_MAX - 1 ? len : PATH_MAX - 1);
      memcpy(selfpath, argv0, (size_t)n);
    }
  }
  selfpath[n] = 0;
  if (!dosform)
    for (char *p = selfpath; *p; p++) *p = *p == '/' ? '\\' : *p == '\\' ? '/' : *p;
  return selfpath;
}

int main(int argc, char **argv) {
  static char *none[2];
  if (argc < 1) {
    argc = 1;
    argv = none;
  }
  argv[0] = findself(argv[0]);
  if (isatty(1)) outstream->flags |= SLINE;
  struct stat st;
  if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) outstream->flags |= SPIPE;
  pexit(appmain(argc, argv));
}
