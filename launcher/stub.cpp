// The launcher. Freestanding: it calls only the platform's launcher
// services, so that the same source builds as a real-mode DOS program.
#include "launcher.h"

#include "../platform/dostail.h"
#include "../platform/pcore.h"

namespace {

const char extender[] = "dos4gw.exe";
const char tmpfile[] = "DidAzi.tmp";
const char tmparg[] = "@DidAzi.tmp";

const char *xargv[NXARGV];
Pfile tmpown;  // "DidAzi.tmp", owned from its creation until droptmp

unsigned slen(const char *s) {
  unsigned n = 0;
  while (s[n]) n++;
  return n;
}

int has(const char *s, char c) {
  for (; *s; s++)
    if (*s == c) return 1;
  return 0;
}

// "Kestrane stub failed: ", the launcher's path, and the text of err.
[[noreturn]] void failed(int err) {
  perrput("Kestrane stub failed: ");
  perrput(xargv[1]);
  perrput("\n");
  perrput(perrtext(err));
  perrput("\n");
  pexit(1);
}

// "Kestrane stub: ", what, and the text of err: a fault that does not
// end the launcher.
void warn(const char *what, int err) {
  perrput("Kestrane stub: ");
  perrput(what);
  perrput(": ");
  perrput(perrtext(err));
  perrput("\n");
}

[[noreturn]] void cantcreate() {
  perrput("Kestrane stub failed: can't create 'DidAzi.tmp'\n");
  pexit(2);
}

// The quote to write an argument in so that the response-file reader gives
// it back: 0 for none, -1 when the platform delivers arguments whole and
// this one cannot be carried. An argument that begins with a quote goes
// inside the other one. Where the start splits the command tail at blanks
// anyway, blanks need no quotes and what cannot be quoted goes as it is.
int quotefor(const char *a) {
  int whole = pwholeargs();
  if (whole && (has(a, '\r') || has(a, '\n'))) return -1;
  int needs = a[0] == '\'' || a[0] == '"' || (whole && (has(a, ' ') || has(a, '\t')));
  if (!needs) return 0;
  if (!has(a, '"')) return '"';
  if (!has(a, '\'')) return '\'';
  return whole ? -1 : 0;
}

// Writes "DidAzi.tmp" from slot 2 up to the null entry, each argument as
// tmpword gives it. An argument that the file cannot carry ends the
// launcher before anything is created; a failed write or close deletes the
// file and ends with status 2. Launchers in one directory take turns: the
// lock is taken before the file is made and lasts past its deletion, so
// none reads another's arguments. Without the lock the launcher goes on,
// but says so.
void writetmp() {
  char word[WORDBUF];
  for (int i = 2; xargv[i]; i++) {
    int n = tmpword(xargv[i], word);
    if (n < 0) failed(-n);
  }
  plockcwd();
  if (plockerr()) warn("can't lock the current directory", plockerr());
  int h = rawcreate(tmpfile, &tmpown);
  if (h < 0) cantcreate();
  for (int i = 2; xargv[i]; i++) {
    int n = tmpword(xargv[i], word);
    if (rawwrite(h, word, (unsigned)n) != n) {
      rawclose(h);
      droptmp();
      cantcreate();
    }
  }
  if (rawclose(h) < 0) {
    droptmp();
    cantcreate();
  }
}

}  // namespace

int hasfpu() { return (pequip() & 2) != 0; }

void droptmp() {
  if (pdelete(&tmpown) < 0 && perrno() != PENOENT) warn("can't delete 'DidAzi.tmp'", perrno());
}

int tmpword(const char *arg, char *word) {
  if (slen(arg) > MAXARG) return -PE2BIG;
  int q = quotefor(arg);
  if (q < 0) return -PEINVAL;
  int n = 0;
  if (q) word[n++] = (char)q;
  for (const char *p = arg; *p; p++) word[n++] = *p;
  if (q) word[n++] = (char)q;
  word[n++] = ' ';
  return n;
}

void stubmain(int argc, char **argv) {
  (void)argc;
  if (!hasfpu()) {
    perrput("No math coprocessor found.\n");
    pexit(3);
  }
  // The extender's command tail as DOS gets it, on every platform, so that
  // all take the same way: a blank before each argument, and the argument
  // as the tail carries it whole, in quotes where it needs them.
  long sum = fillxargv(xargv, argv, extender);
  if (sum < 0) failed(0);
  if (sum <= (long)MAXTAIL) {
    pstart(extender, xargv, 0);
    // A start that finds the tail too long all the same: the response-file
    // way carries it then.
    if (perrno() != PE2BIG) failed(perrno());
  }
  writetmp();
  xargv[2] = tmparg;
  xargv[3] = nullptr;
  // Without a handler the launcher deletes the file itself.
  int nohandler = patexit(droptmp) < 0;
  int code = pstart(extender, xargv, 1);
  int err = perrno();
  if (nohandler) droptmp();
  if (code == -1 && err != 0) failed(err);
  pexit(code);
}
