// The launcher's platform services on real-mode DOS (platform/pcore.h).
#include "../doserr.h"
#include "../dostail.h"
#include "../pcore.h"
#include "dos.h"

using namespace dos;

// Paragraphs of the trampoline that start() places at the top of memory:
// its code, its parameters and its stack (TSTACK in start.S).
constexpr u16 TPARAS = 0x20;
constexpr u16 DOSNAME = 128;  // bytes of a DOS path, the NUL included
constexpr int NHANDLERS = 4;


// The parameters of the trampoline, as laid out after tparm in start.S.
struct Tparm {
  u16 src, dst, count, psp, ss, sp, ip, cs;
};
extern "C" char tramp[], trampend[];
extern "C" Tparm tparm;

// The fields of an MZ header that a load needs.
struct Mzhdr {
  u16 sig, lastpage, pages, nrelocs, hdrparas, minalloc, maxalloc, ss, sp, sum, ip, cs;
};

namespace {

int lasterr;
void (*handlers[NHANDLERS])();
int nhandlers;

int errnum(int doserr) { return doserrnum(doserr); }

unsigned slen(const char *s) {
  unsigned n = 0;
  while (s[n]) n++;
  return n;
}

// A start failure that means "not here": the search goes on.
int notthere(int doserr) { return doserr == DNOTFOUND || doserr == DNOPATH; }

// Starts name as a child with the command tail and waits for it. Gives 0
// and the exit code in *code, or the DOS error code.
int startwait(const char *name, const char *tail, int *code) {
  u8 fcb1[37] = {}, fcb2[37] = {};
  u16 seg = myseg();
  parsefcbs(seg, (u16)(u32)tail, seg, (u16)(u32)fcb1, (u16)(u32)fcb2);
  Execblk b = {0, (u16)(u32)tail, seg, (u16)(u32)fcb1, seg, (u16)(u32)fcb2, seg};
  int e = dosexec(0x4B00, name, &b);
  if (e) return e;
  *code = dexitcode();
  return 0;
}

// Copies n bytes from the program's segment to seg:0.
void farput(u16 seg, const char *p, unsigned n) {
  for (unsigned i = 0; i < n; i++) pokeb(seg, (u16)i, (u8)p[i]);
}

// Starts the MZ program name in place of the running one: grows the
// program's block, loads the image above the running program (function
// 4B03h, relocated for the segment after the PSP), then the trampoline at
// the top of the block moves it down onto the running program and enters
// it under the same PSP with the command tail. Returns only when the start
// failed, with the DOS error code, the running program intact and its block
// as it was.
int startinplace(const char *name, const char *tail) {
  int h = dopen(name, 0);
  if (h < 0) return -h;
  Mzhdr hd;
  int n = dread(h, &hd, sizeof hd);
  dclose(h);
  if (n != (int)sizeof hd || (hd.sig != 0x5A4D && hd.sig != 0x4D5A)) return DBADFORMAT;
  u32 bytes = (u32)hd.pages * 512 - (hd.lastpage ? 512 - (hd.lastpage & 511) : 0);
  u32 hdrbytes = (u32)hd.hdrparas * 16;
  if (hd.pages == 0 || bytes <= hdrbytes) return DBADFORMAT;
  u32 image = (bytes - hdrbytes + 15) / 16;
  u16 psp = pspseg;
  u32 own = peekw((u16)(psp - 1), 3);  // the size in the block's arena header
  u32 temp = own + image + TPARAS;       // the launcher, the loaded image, the trampoline
  u32 need = 0x10 + image + hd.minalloc;
  u32 want = 0x10 + image + hd.maxalloc;
  if (need > 0xFFFF || temp > 0xFFFF) return DNOMEM;
  if (want < need) want = need;
  if (want < temp) want = temp;
  if (want > 0xFFFF) want = 0xFFFF;
  u16 most = 0;
  if (dresize(psp, (u16)want, &most) != 0) {
    if (most < temp || most < need || dresize(psp, most, nullptr) != 0) {
      dresize(psp, (u16)own, nullptr);
      return DNOMEM;
    }
    want = most;
  }
  u16 ovl[2] = {(u16)(psp + own), (u16)(psp + 0x10)};
  int e = dosexec(0x4B03, name, ovl);
  if (e) {
    dresize(psp, (u16)own, nullptr);
    return e;
  }
  // From here on the start cannot fail: the command tail and the FCBs go
  // into the PSP, the trampoline to the top of the block.
  for (u16 i = 0x5C; i < 0x80; i++) pokeb(psp, i, 0);
  for (u16 i = 0; i <= (u8)tail[0] + 1; i++) pokeb(psp, (u16)(0x80 + i), (u8)tail[i]);
  parsefcbs(psp, 0x80, psp, 0x5C, 0x6C);
  tparm.src = ovl[0];
  tparm.dst = ovl[1];
  tparm.count = (u16)image;
  tparm.psp = psp;
  tparm.ss = (u16)(hd.ss + ovl[1]);
  tparm.sp = hd.sp;
  tparm.ip = hd.ip;
  tparm.cs = (u16)(hd.cs + ovl[1]);
  u16 top = (u16)(psp + want - TPARAS);
  farput(top, tramp, (unsigned)(trampend - tramp));
  asm volatile("pushw %0\n\tpushw $0\n\tlretw" : : "r"(top));
  __builtin_unreachable();
}

// Tries one place; gives 0 (and in the wait form the exit code), or the
// DOS error code.
int startone(const char *name, const char *tail, int wait, int *code) {
  return wait ? startwait(name, tail, code) : startinplace(name, tail);
}

}  // namespace

int perrno() { return lasterr; }

const char *perrtext(int err) { return doserrtext(err); }

void perrput(const char *text) {
  char buf[256];
  unsigned n = 0;
  for (const char *p = text;; p++) {
    if (n + 2 > sizeof buf || (!*p && n)) {
      dwrite(2, buf, n);
      n = 0;
    }
    if (!*p) break;
    if (*p == '\n') buf[n++] = '\r';
    buf[n++] = *p;
  }
}

long pequiphook = -1;

unsigned pequip() {
  if (pequiphook != -1) return (unsigned)pequiphook;
  u16 w;
  asm volatile("int $0x11" : "=a"(w));
  return w;
}

// No signal ends a DOS program with its files deleted: an owned file is
// only named in its record, for pdelete.
int rawcreate(const char *name, Pfile *own) {
  int h = dcreate(name);
  if (h < 0) {
    lasterr = errnum(-h);
    return -1;
  }
  if (own) {
    own->next = own->prev = nullptr;
    own->name = name;
  }
  return h;
}

int rawwrite(int h, const void *p, unsigned n) {
  int r = dwrite(h, p, n);
  if (r < 0) {
    lasterr = errnum(-r);
    return -1;
  }
  return r;
}

int rawclose(int h) {
  int r = dclose(h);
  if (r < 0) {
    lasterr = errnum(-r);
    return -1;
  }
  return 0;
}

int premove(const char *name) {
  int r = dunlink(name);
  if (r < 0) {
    lasterr = errnum(-r);
    return -1;
  }
  return 0;
}

int pdelete(Pfile *f) { return premove(f->name); }

// DOS runs one program at a time: nobody else uses the directory meanwhile.
void plockcwd() {}
int plockerr() { return 0; }

int patexit(void (*fn)()) {
  if (nhandlers == NHANDLERS) return -1;
  handlers[nhandlers++] = fn;
  return 0;
}

void pexit(int status) {
  while (nhandlers > 0) handlers[--nhandlers]();
  dexit(status);
}

// The command tail is a blank before each argument from argv[1] on, each
// in double quotes where the program's start-up needs them to give it back
// whole, at most 126 characters and a CR. The search: a name with a drive or directory is
// tried as it is; otherwise the current directory first, then each non-empty
// ';'-separated PATH entry, joined with a backslash unless it ends in one
// or in '/'. It ends at the first start that succeeds or that fails for a
// reason other than the file not being there.
int pstart(const char *prog, const char *const argv[], int wait) {
  char tail[TAILMAX + 2];
  if (jointail(argv, tail) < 0) {
    lasterr = PE2BIG;
    return -1;
  }

  int code = 0;
  int e = startone(prog, tail, wait, &code);
  int hasdir = 0;
  for (const char *p = prog; *p; p++)
    if (*p == ':' || *p == '\\' || *p == '/') hasdir = 1;
  u16 off = hasdir ? 0 : envfind("PATH");
  u16 env = envseg();
  unsigned plen = slen(prog);
  while (notthere(e) && off && peekb(env, off)) {
    char name[DOSNAME];
    unsigned len = 0;
    int fits = 1;
    for (u8 c; (c = peekb(env, off)) != 0 && c != ';'; off++) {
      if (len < DOSNAME) name[len] = (char)c;
      len++;
    }
    if (peekb(env, off) == ';') off++;
    if (len == 0) continue;
    if (len >= DOSNAME) fits = 0;
    if (fits && name[len - 1] != '\\' && name[len - 1] != '/') name[len++] = '\\';
    if (!fits || len + plen + 1 > DOSNAME) continue;
    for (unsigned j = 0; j <= plen; j++) name[len + j] = prog[j];
    e = startone(name, tail, wait, &code);
  }
  if (e) {
    lasterr = notthere(e) ? PENOENT : errnum(e);
    return -1;
  }
  return code;
}

int pwholeargs() { return 1; }
