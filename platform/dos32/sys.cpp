// The platform services of a 32-bit DOS program, through INT 21h of the
// extender: handles and files, errors, the environment, program starts and
// the end.
#include <string.h>

#include "../doserr.h"
#include "../dostail.h"
#include "../platform.h"
#include "../sysio.h"
#include "dos32.h"

using namespace dos32;

namespace {

constexpr int NHANDLERS = 8;
constexpr unsigned DOSNAME = 128;  // bytes of a DOS path, the NUL included

int lasterr;
void (*handlers[NHANDLERS])();
int nhandlers;

// A DOS call's result: the value, or -1 with the error number set.
long check(long r) {
  if (r < 0) {
    lasterr = doserrnum((int)-r);
    return -1;
  }
  return r;
}

// Device information of a handle (IOCTL 00h), or -1.
long devinfo(int h) { return dos(0x4400, (u32)h); }

// The position of a handle: moved by off from whence (0 start, 1 here,
// 2 end); gives the new one, or -1.
long seek(int h, long off, int whence) {
  Regs r = {0x4200u | (u32)whence, (u32)h, (u32)off >> 16, (u32)off & 0xFFFF, 0, 0};
  if (int21(&r) != 0) return -1;
  return (long)((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
}

long filesize(int h) {
  long here = seek(h, 0, 1);
  long end = here < 0 ? -1 : seek(h, 0, 2);
  if (here >= 0) seek(h, here, 0);
  return end;
}

// Makes what a handle wrote reach the file, where another handle can see
// it: commits it (function 68h), and moves it to where it is, as a kernel
// that holds writes in a buffer of its own until the handle moves needs.
void commit(int h) {
  dos(0x6800, (u32)h);
  seek(h, 0, 1);
}

}  // namespace

// ------------------------------------------------------------ handles

int hopen(const char *name, int how) {
  long h;
  // Inherited by child programs: DOS keeps that mark with the open file,
  // which the duplicates that redirect a child's standard handles share.
  if (how == HREAD) {
    h = dos(0x3D00, 0, 0, (u32)name);
  } else if (how == HWRITE) {
    h = dos(0x3C00, 0, 0, (u32)name);
  } else {
    h = dos(0x3D01, 0, 0, (u32)name);
    if (h == -DNOTFOUND) h = dos(0x3C00, 0, 0, (u32)name);
    if (h >= 0 && seek((int)h, 0, 2) < 0) {
      dos(0x3E00, (u32)h);
      h = -DDENIED;
    }
  }
  return (int)check(h);
}

long hread(int h, void *p, unsigned long n) { return check(dos(0x3F00, (u32)h, (u32)n, (u32)p)); }

int hwrite(int h, const void *p, unsigned long n) {
  const char *q = static_cast<const char *>(p);
  while (n > 0) {
    long k = check(dos(0x4000, (u32)h, (u32)n, (u32)q));
    if (k < 0) return -1;
    if (k == 0) {
      // DOS writes less than asked when the disk is full.
      lasterr = PENOSPC;
      return -1;
    }
    q += k;
    n -= (unsigned long)k;
  }
  return 0;
}

int hclose(int h) { return check(dos(0x3E00, (u32)h)) < 0 ? -1 : 0; }

int hdup2(int from, int to) { return check(dos(0x4600, (u32)from, (u32)to)) < 0 ? -1 : 0; }

// DOS keeps no file identity a program can read, and a file's size per
// open handle: what one handle wrote reaches the file, where another
// handle can see it, once it is committed. So the output is committed
// first; then the two handles are taken to be one file when both are files
// on the same drive, both see the same size, and a byte put at the end of
// b (committed, then taken back) shows at the end of a. A handle that keeps
// the size it had when opened, as DOS without SHARE keeps it, never shows
// the byte: the answer is then 0, and the bound of hlimit ends the copy.
int hsame(int a, int b, int pending) {
  long ia = devinfo(a), ib = devinfo(b);
  if (ia < 0 || ib < 0 || (ia & 0x80) || (ib & 0x80) || (ia & 0x3F) != (ib & 0x3F)) return 0;
  commit(b);
  long sa = filesize(a), sb = filesize(b);
  if (sa < 0 || sa != sb || (sa == 0 && !pending)) return 0;
  long here = seek(b, 0, 1);
  if (here < 0 || seek(b, 0, 2) < 0) return 0;
  int same = 0;
  if (dos(0x4000, (u32)b, 1, (u32)"?") == 1) {
    commit(b);
    same = filesize(a) == sa + 1;
    if (seek(b, sb, 0) >= 0) dos(0x4000, (u32)b, 0, (u32)"");  // back to its size
    commit(b);
  }
  seek(b, here, 0);
  return same;
}

// A file is read no further than the bytes it holds from the handle's
// place now; a device (CON, AUX) has no size and no bound.
long long hlimit(int h) {
  long info = devinfo(h);
  if (info < 0 || (info & 0x80)) return -1;
  long here = seek(h, 0, 1);
  Regs r = {0x4202, (u32)h, 0, 0, 0, 0};
  if (here < 0 || int21(&r) != 0) return -1;
  seek(h, here, 0);
  // Sizes up to 4 GiB - 1, which DOS gives as an unsigned doubleword.
  u32 size = (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF);
  return size > (u32)here ? (long long)(size - (u32)here) : 0;
}

// --------------------------------------------------------- files

int paccess(const char *name) { return check(dos(0x4300, 0, 0, (u32)name)) < 0 ? -1 : 0; }

// No signal ends a DOS program with its files deleted: an owned file is
// only named in its record, for pdelete.
static void own(Pfile *f, const char *name) {
  if (!f) return;
  f->next = f->prev = nullptr;
  f->name = name;
}

int pnewfile(const char *name, Pfile *f, int *kept) {
  long h = dos(0x5B00, 0, 0, (u32)name);
  if (h == -80) return 1;  // the file exists
  if (h < 0) {
    // A directory of that name, or a name that cannot be a file here.
    if (paccess(name) == 0) return 1;
    check(h);
    return -1;
  }
  if (kept) *kept = (int)h;
  else dos(0x3E00, (u32)h);
  own(f, name);
  return 0;
}

int premove(const char *name) { return check(dos(0x4100, 0, 0, (u32)name)) < 0 ? -1 : 0; }

int rawcreate(const char *name, Pfile *f) {
  int h = (int)check(dos(0x3C00, 0, 0, (u32)name));
  if (h >= 0) own(f, name);
  return h;
}

int pdelete(Pfile *f) { return premove(f->name); }

// DOS runs one program at a time: nobody else uses the directory meanwhile.
void plockcwd() {}
int plockerr() { return 0; }

int rawwrite(int h, const void *p, unsigned n) { return (int)check(dos(0x4000, (u32)h, n, (u32)p)); }

int rawclose(int h) { return hclose(h); }

int pdup(int h) { return (int)check(dos(0x4500, (u32)h)); }

// ----------------------------------------------------------- errors

int perrno() { return lasterr; }

const char *perrtext(int err) { return doserrtext(err); }

void pperror(const char *prefix) {
  int e = lasterr;
  sprint(errstream, "%s: %s\n", prefix, perrtext(e));
}

void perrput(const char *text) { sputs(text, errstream); }

const char *pgetenv(const char *name) {
  const char *env = environ();
  if (!env) return nullptr;
  size_t n = strlen(name);
  for (const char *p = env; *p;) {
    size_t len = strlen(p);
    if (len > n && p[n] == '=' && memcmp(p, name, n) == 0) return p + n + 1;
    p += len + 1;
  }
  return nullptr;
}

// ----------------------------------------------------------- the end

int patexit(void (*fn)()) {
  if (nhandlers == NHANDLERS) return -1;
  handlers[nhandlers++] = fn;
  return 0;
}

void pexit(int status) {
  while (nhandlers > 0) handlers[--nhandlers]();
  sflushall();
  dexit(status);
}

long pequiphook = -1;

unsigned pequip() { return pequiphook != -1 ? (unsigned)pequiphook : 0x0002; }

int pwholeargs() { return 1; }

// ------------------------------------------------------ program starts

namespace {

// Why a start of name failed with error e: a start opens the program file
// first, and some DOS kernels report "file not found" when no handle is
// left for that open. An open of the file gives DOS's own answer: its
// error when it fails (too many open files, access denied), else e.
int starterr(const char *name, int e) {
  long h = dos(0x3D00, 0, 0, (u32)name);
  if (h < 0) return (int)-h;
  dos(0x3E00, (u32)h);
  return e;
}

// Starts one candidate file with the command tail (count byte, text, CR)
// and waits; gives 0 and the exit code, or the DOS error code.
int startone(const char *name, const char *tail, int *code) {
  // The 4B00h block: the environment (0: a copy of the program's) and the
  // tail, each as an offset and a selector.
  u8 b[12] = {};
  *reinterpret_cast<u32 *>(b + 6) = (u32)tail;
  *reinterpret_cast<u16 *>(b + 10) = datasel();
  Regs r = {0x4B00, (u32)b, 0, (u32)name, 0, 0};
  int e = int21(&r);
  if (e == DNOTFOUND || e == DNOPATH) e = starterr(name, e);
  if (e) return e;
  *code = (int)(dos(0x4D00) & 0xFF);
  return 0;
}

// The last component of a path.
const char *base(const char *name) {
  const char *b = name;
  for (const char *p = name; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') b = p + 1;
  return b;
}

int isbat(const char *path) {
  size_t n = strlen(path);
  return n >= 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'b' &&
         (path[n - 2] | 0x20) == 'a' && (path[n - 1] | 0x20) == 't';
}

// Starts path with the arguments of argv after its name; a batch file runs
// through COMSPEC as "/C path ...". Gives 0 and the exit code, or the DOS
// error code.
int run(const char *path, const char *const argv[], int *code) {
  const char *av[TAILARGS + 4];
  const char *prog = path;
  int n = 0;
  av[n++] = path;
  if (isbat(path)) {
    prog = pgetenv("COMSPEC");
    if (!prog) return DNOTFOUND;
    av[n++] = "/C";
    av[n++] = path;
  }
  for (int i = 1; argv[i]; i++) {
    if (n == TAILARGS + 2) return DBADENV;
    av[n++] = argv[i];
  }
  av[n] = nullptr;
  char tail[TAILMAX + 2];
  if (jointail(av, tail) < 0) return DBADENV;
  return startone(prog, tail, code);
}

// Tries dir (len bytes, 0 for none) joined with name, and a name without
// an extension as .COM, .EXE and .BAT in that order. Gives 0 and the exit
// code, or the DOS error code; DNOTFOUND when no candidate exists.
int startin(const char *dir, unsigned len, const char *name, const char *const argv[], int *code) {
  static const char *const exts[3] = {".COM", ".EXE", ".BAT"};
  char path[DOSNAME];
  unsigned n = 0;
  if (len) {
    if (len + 1 >= DOSNAME) return DNOPATH;
    memcpy(path, dir, len);
    n = len;
    if (path[n - 1] != '\\' && path[n - 1] != '/') path[n++] = '\\';
  }
  size_t nlen = strlen(name);
  if (n + nlen + 5 > DOSNAME) return DNOPATH;
  memcpy(path + n, name, nlen + 1);
  int noext = strchr(base(name), '.') == nullptr;
  for (int i = 0; i < (noext ? 3 : 1); i++) {
    if (noext) memcpy(path + n + nlen, exts[i], 5);
    if (dos(0x4300, 0, 0, (u32)path) >= 0) return run(path, argv, code);
  }
  return DNOTFOUND;
}

}  // namespace

int pspawn(const char *prog, const char *const argv[]) {
  int code = 0;
  int e = startin("", 0, prog, argv, &code);
  const char *path = base(prog) != prog ? nullptr : pgetenv("PATH");
  while ((e == DNOTFOUND || e == DNOPATH) && path && *path) {
    const char *semi = strchr(path, ';');
    unsigned len = semi ? (unsigned)(semi - path) : (unsigned)strlen(path);
    if (len) e = startin(path, len, prog, argv, &code);
    path += len + (semi ? 1 : 0);
  }
  if (e) {
    lasterr = doserrnum(e);
    return -1;
  }
  return code;
}
