// The start-up of a Windows program: splits the command line the DOS way
// and calls the program's entry.
#include "../dostail.h"
#include "platform.h"
#include "sysio.h"
#include "win32.h"

// The C runtime's own split of the command line is not used: it expands no
// wildcards either.
int _dowildcard = 0;

static int imagemode;

int pimagemode() { return imagemode; }

int main() {
  // The program's own name, as a Windows start-up reads it: up to the next
  // quote when it begins with one, else up to a blank or a tab.
  char *line = narrow(GetCommandLineW());
  if (!line) ExitProcess(1);
  char *p = line, *first;
  if (*p == '"') {
    first = ++p;
    while (*p && *p != '"') p++;
  } else {
    first = p;
    while (*p && *p != ' ' && *p != '\t') p++;
  }
  size_t flen = (size_t)(p - first);
  imagemode = flen == sizeof IMAGEMARK - 1 && memcmp(first, IMAGEMARK, flen) == 0;
  if (*p == '"') p++;
  // The rest is the command tail. Each argument takes at least two of its
  // bytes but the last, so it holds at most (len + 1) / 2 of them.
  size_t len = strlen(p);
  size_t most = (len + 1) / 2 + 3;
  char *words = static_cast<char *>(rawalloc(len + most));
  char **args = static_cast<char **>(rawalloc(most * sizeof *args));
  if (!words || !args) ExitProcess(1);
  int argc = splittail(p, (unsigned)len, words, args);
  // Entry 0: the full path of the program's file, in the DOS form that is
  // Windows' own.
  args[0] = const_cast<char *>(wself());
  DWORD type = GetFileType(wget(1));
  if (type == FILE_TYPE_CHAR) outstream->flags |= SLINE;
  if (type == FILE_TYPE_PIPE) outstream->flags |= SPIPE;
  pexit(appmain(argc, args));
}
