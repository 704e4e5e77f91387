// The launcher's quick start on the host: its direct way, taken at the
// entry before the C library starts (see quick.h), for the extender in the
// launcher's own directory or in the package's directory seen from there.
// Everything else (the response-file way, the search on PATH, a start that
// fails, no /proc, a launcher started from a handle) returns to the full
// launcher, which gives the same vector and the same search, and reports.
#include <linux/errno.h>
#include <linux/limits.h>

#include "../../launcher/launcher.h"
#include "quick.h"

#ifndef QTAP_EXTDIR
#define QTAP_EXTDIR "../libexec/qtap"
#endif

namespace {

int startswith(const char *s, const char *p) {
  for (; *p; s++, p++)
    if (*s != *p) return 0;
  return 1;
}

// Tries dir (dlen bytes) joined to the extender's name; returns only when
// the start failed, with the error number.
long tryin(const char *dir, unsigned long dlen, const char *const *xargv, char **envp) {
  static const char name[] = "/dos4gw.exe";
  char path[PATH_MAX];
  if (dlen + sizeof name > sizeof path) return -ENAMETOOLONG;
  for (unsigned long i = 0; i < dlen; i++) path[i] = dir[i];
  for (unsigned long i = 0; i < sizeof name; i++) path[dlen + i] = name[i];
  return qsys(__NR_execve, (long)path, (long)xargv, (long)envp);
}

}  // namespace

extern "C" void quicklaunch(long *sp) {
  Qentry e;
  qentry(sp, &e);
  if (e.argc < 1) return;
  // A start from a handle names no file of its own (start.cpp).
  const char *fn = (const char *)qaux(&e, AT_EXECFN);
  if (!fn || startswith(fn, "/dev/fd/") || startswith(fn, "/proc/self/fd/")) return;
  static char self[PATH_MAX], dos[PATH_MAX];
  long n = qsys(__NR_readlink, (long)"/proc/self/exe", (long)self, PATH_MAX - 1);
  if (n <= 0 || self[0] != '/' || startswith(self, "/memfd:")) return;
  self[n] = 0;
  // Entry 0 in DOS form, as the start-up gives it to the launcher.
  for (long i = 0; i <= n; i++) dos[i] = self[i] == '/' ? '\\' : self[i] == '\\' ? '/' : self[i];
  static char *argv[NXARGV];
  argv[0] = dos;
  int i = 1;
  for (; i < NXARGV && e.argv[i]; i++) argv[i] = e.argv[i];
  if (i == NXARGV) return;  // too long for the vector: the full launcher reports it
  argv[i] = nullptr;
  static const char *xargv[NXARGV];
  long sum = fillxargv(xargv, argv, "dos4gw.exe");
  if (sum < 0 || sum > (long)MAXTAIL) return;
  long dlen = n;
  while (self[dlen] != '/') dlen--;
  long err = tryin(self, (unsigned long)dlen, xargv, e.envp);
  if (err != -ENOENT && err != -ENOTDIR) return;
  static const char ext[] = "/" QTAP_EXTDIR;
  if ((unsigned long)dlen + sizeof ext > sizeof self) return;
  for (unsigned long k = 0; k < sizeof ext; k++) self[dlen + k] = ext[k];
  tryin(self, (unsigned long)dlen + sizeof ext - 1, xargv, e.envp);
}

QUICKENTRY(qtapquicklaunch, quicklaunch);
