// The stand-in's quick start on the host: at the entry, before the C
// library starts (see quick.h), the common road of dos4gw.exe FILE ARG...:
// FILE mapped, its stored program found and checked as findimage does,
// copied into a file in memory and started from there. Whatever that road
// does not meet (no program, a damaged one, no memfd, a limit on the size
// of files below the program's) returns to the full stand-in, which looks
// again and runs it its way or says why not.
#include <linux/errno.h>
#include <linux/fcntl.h>
#include <linux/limits.h>
#include <linux/memfd.h>
#include <linux/mman.h>
#include <linux/resource.h>
#include <linux/stat.h>
#include <asm/stat.h>

#include "../../launcher/bound.h"
#include "quick.h"

namespace {

// The stored program in the n bytes of a bound file mapped at f, by
// findimage's rules; gives 0 and its offset and length, or -1.
int findin(const unsigned char *f, unsigned long long n, unsigned long long *off,
           unsigned long long *len) {
  Elfinfo e;
  if (elfinfo(f, n < EHDRMAX ? n : EHDRMAX, &e) < 0) return -1;
  if (e.shoff > n || (unsigned long long)e.shnum * e.shentsize > n - e.shoff) return -1;
  Elfsect names, s;
  elfsect(&e, f + e.shoff + (unsigned long long)e.shstrndx * e.shentsize, &names);
  // The last section of that name, as findimage takes it.
  unsigned i = e.shnum;
  for (;;) {
    if (i-- == 0) return -1;
    elfsect(&e, f + e.shoff + (unsigned long long)i * e.shentsize, &s);
    if (s.name > names.size || names.size - s.name < sizeof IMGSECT || names.off > n ||
        s.name > n - names.off || n - names.off - s.name < sizeof IMGSECT)
      continue;
    const unsigned char *name = f + names.off + s.name;
    unsigned k = 0;
    while (k < sizeof IMGSECT && name[k] == (unsigned char)IMGSECT[k]) k++;
    if (k == sizeof IMGSECT) break;
  }
  if (s.off > n || s.size > n - s.off || s.size < IMGHDR) return -1;
  const unsigned char *h = f + s.off;
  for (unsigned k = 0; k < sizeof IMGMAGIC; k++)
    if (h[k] != (unsigned char)IMGMAGIC[k]) return -1;
  unsigned long long size = getle(h + 8, 8);
  if (size == 0 || size != s.size - IMGHDR) return -1;
  if (imgsum(IMGSEED, h + IMGHDR, size) != getle(h + 16, 8)) return -1;
  *off = s.off + IMGHDR;
  *len = size;
  return 0;
}

// Maps the bound file open as h and starts its program, as described
// above; returns only when that road does not serve.
void runfrom(long h, char **argv, char **envp) {
  struct stat st;
  if (qsys(__NR_fstat, h, (long)&st) < 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  unsigned long long n = (unsigned long long)st.st_size;
  long map = qsys(__NR_mmap, 0, (long)n, PROT_READ, MAP_PRIVATE, h, 0);
  if (map < 0 && map > -4096) return;
  const unsigned char *f = (const unsigned char *)map;
  unsigned long long off, len;
  // A limit on the size of files below the program's is the full
  // stand-in's to handle.
  struct rlimit lim;
  long fd = -1;
  if (findin(f, n, &off, &len) == 0 && qsys(__NR_prlimit64, 0, RLIMIT_FSIZE, 0, (long)&lim) == 0 &&
      (lim.rlim_cur == RLIM_INFINITY || len <= lim.rlim_cur))
    fd = qsys(__NR_memfd_create, (long)"qtap", MFD_CLOEXEC);
  unsigned long long at = 0;
  while (fd >= 0 && at < len) {
    long k = qsys(__NR_write, fd, (long)(f + off + at), (long)(len - at));
    if (k <= 0 && k != -EINTR) break;
    if (k > 0) at += (unsigned long long)k;
  }
  // The program does not inherit its own image as a handle.
  if (fd >= 0 && at == len) qsys(__NR_execveat, fd, (long)"", (long)argv, (long)envp, AT_EMPTY_PATH);
  if (fd >= 0) qsys(__NR_close, fd);
  qsys(__NR_munmap, map, (long)n);
}

}  // namespace

extern "C" void quickimage(long *sp) {
  Qentry e;
  qentry(sp, &e);
  if (e.argc < 2) return;
  // The host's name of the file: the DOS form turned back, as dos4gw.cpp.
  static char name[PATH_MAX];
  unsigned long i = 0;
  for (const char *p = e.argv[1]; *p; p++) {
    if (i == sizeof name - 1) return;
    name[i++] = *p == '\\' ? '/' : *p == '/' ? '\\' : *p;
  }
  name[i] = 0;
  long h = qsys(__NR_open, (long)name, O_RDONLY | O_CLOEXEC);
  if (h < 0) return;
  runfrom(h, e.argv + 1, e.envp);
  qsys(__NR_close, h);
}

QUICKENTRY(qtapquickimage, quickimage);
