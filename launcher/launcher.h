// The launcher: the front program of the qtap file. It checks for a math
// coprocessor and starts the extender with the path of its own file.
#pragma once

#include "../platform/dostail.h"

constexpr int NXARGV = 128;               // slots of the extender's argument vector
constexpr unsigned MAXTAIL = 126;         // characters of a DOS command tail
constexpr unsigned MAXARG = 255;          // bytes of an argument that DidAzi.tmp carries
constexpr unsigned WORDBUF = MAXARG + 3;  // a word of "DidAzi.tmp": quotes and a blank

// Ends the process: with the extender's exit code, or 1 to 3 for the
// launcher's own failures. In the direct way it does not come back at all.
[[noreturn]] void stubmain(int argc, char **argv);
// True when the BIOS equipment word reports a math coprocessor.
int hasfpu();
// Deletes "DidAzi.tmp"; runs as an exit handler. A file that stays behind
// is reported on standard error, and the status stays as it is; one that
// is gone already is no failure.
void droptmp();
// Puts an argument into word (WORDBUF bytes) as "DidAzi.tmp" holds it: in
// quotes where the reader needs them, then a blank. Gives the number of
// bytes, or minus the error number when the reader could not give the
// argument back whole: PE2BIG past MAXARG bytes, PEINVAL for what no
// quoting carries.
int tmpword(const char *arg, char *word);

// Fills the extender's argument vector from the launcher's own (entry 0 the
// full path of its file): extname in slot 0, then the entries up to and
// including the null one, never past the last slot. Gives the length of the
// command tail that the extender gets in the direct way (a blank before each
// entry, each as the tail carries it), or -1 when the null entry does not
// land in slot NXARGV - 2 or below. Freestanding, as the host's start before
// the C library calls it too.
inline long fillxargv(const char **xargv, char *const *argv, const char *extname) {
  xargv[0] = extname;
  unsigned long sum = 0;
  int slot = 1;
  for (int i = 0; slot < NXARGV; i++, slot++) {
    xargv[slot] = argv[i];
    if (!argv[i]) break;
    sum += tailsize(argv[i]) + 1;
  }
  return slot > NXARGV - 2 ? -1 : (long)sum;
}
