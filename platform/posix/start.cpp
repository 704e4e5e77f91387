// The start-up of a host program: builds the argument vector the DOS way
// and calls the program's entry.
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

// Entry 0: the full path of the running program's file, in DOS form: each
// '/' written as '\', and a backslash that belongs to a host name written
// as '/', which no host name holds, so that the stand-in extender turns the
// path back whole. A program that the stand-in runs from memory has no file
// of its own; the stand-in gives it as argv[0] the path of the file it came
// from, in DOS form already.
static char selfpath[PATH_MAX + 1];

static char *findself(const char *argv0) {
  ssize_t n = readlink("/proc/self/exe", selfpath, PATH_MAX);
  int dosform = n > 0 && strncmp(selfpath, "/memfd:", 7) == 0;
  if (n <= 0 || dosform) {
    n = 0;
    if (argv0) {
      size_t len = strlen(argv0);
      n = (ssize_t)(len < PATH_MAX ? len : PATH_MAX);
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
