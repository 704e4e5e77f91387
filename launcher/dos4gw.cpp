// dos4gw.exe on the host: the stand-in for the extender.
//
//   dos4gw.exe FILE [ARGUMENT...]
//
// FILE is a one-file qtap (see bound.h), named in DOS form as the
// launcher's entry 0 is: '\' for '/', and '/' for a backslash that belongs
// to a host name. The stand-in runs the program
// stored in FILE in its own place, with FILE as entry 0 and the arguments
// after it, in the same directory and environment, so the program's exit
// code is the stand-in's. When it cannot, it says why on standard error (the
// error's text when FILE cannot be read) and ends with status 127.
#include "bound.h"
#include "platform.h"
#include "xstatus.h"

namespace {

constexpr unsigned MAXPATH = 4096;  // bytes of the file's name, its NUL included

[[noreturn]] void cantrun(const char *file, const char *why) {
  sprint(errstream, "dos4gw.exe: can't run '%s': %s\n", file, why);
  pexit(XCANTRUN);
}

}  // namespace

int appmain(int argc, char **argv) {
  if (argc < 2) {
    sprint(errstream, "usage: dos4gw.exe FILE [ARGUMENT...]\n");
    return XCANTRUN;
  }
  // The host's name of the file: the DOS form turned back.
  char name[MAXPATH];
  unsigned i = 0;
  for (const char *p = argv[1]; *p; p++) {
    if (i == sizeof name - 1) cantrun(argv[1], "File name too long");
    name[i++] = *p == '\\' ? '/' : *p == '/' ? '\\' : *p;
  }
  name[i] = 0;
  int h = rawopen(name);
  if (h < 0) cantrun(argv[1], perrtext(perrno()));
  long long off, len;
  const char *why;
  if (findimage(h, &off, &len, &why) < 0) cantrun(argv[1], rawerr() ? perrtext(rawerr()) : why);
  pexecimage(h, off, len, argv + 1);
  cantrun(argv[1], perrtext(perrno()));
}
