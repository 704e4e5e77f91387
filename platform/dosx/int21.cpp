// INT 21h from the program: the functions of int21.def, each through its
// handler, and any other refused as an invalid function rather than let DOS
// read or write at the program's offsets in the transfer buffer's segment,
// which reach past the buffer (among them 25h, 35h and 48h to 4Ah, as the
// program's vectors and memory are the extender's).
#include "le.h"
#include "x.h"

namespace {

constexpr u32 DTAOFF = XFER - 0x80;  // the real-mode DTA, at the end of the transfer buffer
constexpr u32 NAMEMAX = 0x80;        // bytes of a DOS path, the NUL included
constexpr int BADADDR = 9;           // the DOS error of a buffer the extender may not use

XSTATE u32 progdta;  // the program's DTA, a flat address; 0 until it is asked for

// Ends the call with the DOS error code e (e > 0) or success.
void result(Frame *f, int r) {
  carry(f, r < 0);
  if (r < 0) setax(f, (u32)-r);
}

// Copies the NUL-terminated name at the flat address a into the transfer
// buffer at off; gives 0, or -1 when it does not fit a DOS path.
int putname(u32 a, u32 off) {
  const u8 *s = ptr(a);
  u8 *d = xfer() + off;
  u32 n = progspan(a, 0);
  for (u32 i = 0; i < NAMEMAX && i < n; i++)
    if ((d[i] = s[i]) == 0) return 0;
  return -1;
}

// A DOS call with the program's registers as they are (no pointers).
void passdos(Frame *f) {
  Rmregs r;
  fromframe(f, &r);
  rmint(0x21, &r);
  toframe(f, &r);
}

// A DOS call with the program's registers in r and its pointers replaced
// by offsets in the transfer buffer. None of these functions gives results
// in EDX, ESI or EDI, so the program gets them back as it gave them, still
// pointing at its own buffers.
void bufdos(Frame *f, Rmregs *r) {
  const u32 edx = f->edx, esi = f->esi, edi = f->edi;
  rmint(0x21, r);
  toframe(f, r);
  f->edx = edx;
  f->esi = esi;
  f->edi = edi;
}

// 3Fh and 40h: the program's buffer moved through the transfer buffer in
// pieces; a count that did not all pass still counts what did.
void readfile(Frame *f) {
  if (!canuse(f->edx, f->ecx, 1)) return result(f, -BADADDR);
  u32 total;
  if (int e = xferio(0x3F00, f->ebx & 0xFFFF, ptr(f->edx), f->ecx, &total)) return result(f, e);
  carry(f, 0);
  f->eax = total;
}

void writefile(Frame *f) {
  if (!canuse(f->edx, f->ecx, 0)) return result(f, -BADADDR);
  u32 total;
  if (int e = xferio(0x4000, f->ebx & 0xFFFF, ptr(f->edx), f->ecx, &total)) return result(f, e);
  carry(f, 0);
  f->eax = total;
}

// A function whose name is at EDX: copied, and the call made with DS:DX at
// the copy and the other registers as the program gave them.
void namecall(Frame *f) {
  if (putname(f->edx, 0) < 0) return result(f, -3);  // path not found
  Rmregs r;
  fromframe(f, &r);
  r.edx = 0;
  bufdos(f, &r);
}

void ioctl(Frame *f) {
  u8 sub = (u8)f->eax;
  if (sub > 0x0F || sub == 0x0C || sub == 0x0D) return result(f, -1);  // generic IOCTL: pointers
  if (sub < 2 || sub > 5) return passdos(f);
  // Character or block device data through a buffer at EDX.
  u32 n = f->ecx & 0xFFFF;
  if (n > XFER) return result(f, -13);  // invalid data
  if (!canuse(f->edx, n, sub == 2 || sub == 4)) return result(f, -BADADDR);
  if (sub == 3 || sub == 5) memcpy(xfer(), ptr(f->edx), n);
  Rmregs r;
  fromframe(f, &r);
  r.edx = 0;
  bufdos(f, &r);
  if (!(r.flags & FCARRY) && (sub == 2 || sub == 4)) memcpy(ptr(f->edx), xfer(), r.eax & 0xFFFF);
}

// 4B00h: the name, the command tail, the FCBs parsed from it, the
// environment when one is given, and the real-mode parameter block, all in
// the transfer buffer.
void exec(Frame *f) {
  if ((u8)f->eax != 0) return result(f, -1);  // only 4B00h
  constexpr u32 TAIL = 0x80, FCB1 = 0x100, FCB2 = 0x130, BLOCK = 0x160, ENV = 0x200;
  if (putname(f->edx, 0) < 0) return result(f, -3);
  if (!canuse(f->ebx, 12, 0)) return result(f, -BADADDR);
  const u8 *pb = ptr(f->ebx);
  // The block may lie at any address.
  u32 envoff = rd32(pb), tailoff = rd32(pb + 6);
  u16 envsel = (u16)rd16(pb + 4), tailsel = (u16)rd16(pb + 10);
  u32 base;
  if (selbase(tailsel, &base) < 0) return result(f, -10);  // bad environment
  const u8 *tail = ptr(base + tailoff);
  if (!canuse(base + tailoff, 1, 0)) return result(f, -BADADDR);
  u8 *x = xfer();
  u32 n = tail[0] < 126 ? tail[0] : 126;
  if (!canuse(base + tailoff, n + 1, 0)) return result(f, -BADADDR);
  x[TAIL] = (u8)n;
  memcpy(x + TAIL + 1, tail + 1, n);
  x[TAIL + 1 + n] = '\r';
  u16 envseg = 0;
  if (envoff || envsel) {
    if (selbase(envsel, &base) < 0) return result(f, -10);
    const u8 *env = ptr(base + envoff);
    u32 most = progspan(base + envoff, 0), len = 0;
    if (most < 2) return result(f, -BADADDR);
    while (len + 2 < XFER - ENV - 0x100 && len + 2 < most && (env[len] || env[len + 1])) len++;
    if (env[len] || env[len + 1]) return result(f, -10);
    memcpy(x + ENV, env, len + 2);
    envseg = (u16)(xferseg + ENV / 16);
  }
  memset(x + FCB1, 0, 0x60);
  Rmregs r = {};
  r.esi = TAIL + 1;
  r.edi = FCB1;
  dos(0x2901, &r);
  u32 si = r.esi;
  r = {};
  r.esi = si;
  r.edi = FCB2;
  dos(0x2901, &r);
  u16 *blk = reinterpret_cast<u16 *>(x + BLOCK);
  blk[0] = envseg;
  blk[1] = (u16)TAIL;
  blk[2] = xferseg;
  blk[3] = (u16)FCB1;
  blk[4] = xferseg;
  blk[5] = (u16)FCB2;
  blk[6] = xferseg;
  r = {};
  r.edx = 0;
  r.ebx = BLOCK;
  result(f, dos(0x4B00, &r));
}

// 4Eh and 4Fh through a real-mode DTA in the transfer buffer, set before
// each call (a program started meanwhile moves DOS's DTA); the search's
// state lives in the program's DTA between the calls.
void findfile(Frame *f, int first) {
  u32 at = progdta ? progdta : ((u32)pspseg << 4) + 0x80;
  if (!canuse(at, 43, 1)) return result(f, -BADADDR);
  u8 *dta = ptr(at);
  if (first) {
    if (putname(f->edx, 0) < 0) return result(f, -3);
  } else {
    memcpy(xfer() + DTAOFF, dta, 43);
  }
  Rmregs r = {};
  r.edx = DTAOFF;
  dos(0x1A00, &r);
  fromframe(f, &r);
  r.edx = 0;
  bufdos(f, &r);
  if (!(r.flags & FCARRY)) memcpy(dta, xfer() + DTAOFF, 43);
}

// 0Ch: the flush, then a function of AL; 0Ah reads into a buffer.
void flush(Frame *f) { return (u8)f->eax != 0x0A ? passdos(f) : result(f, -1); }

// 57h: 02h on are extended attributes at ES:DI.
void filetime(Frame *f) { return (u8)f->eax < 2 ? passdos(f) : result(f, -1); }

void setdta(Frame *f) { progdta = f->edx; }

void getdta(Frame *f) {
  f->es = selflatdata;
  f->ebx = progdta ? progdta : ((u32)pspseg << 4) + 0x80;
}

void getcwd(Frame *f) {
  if (!canuse(f->esi, 64, 1)) return result(f, -BADADDR);
  Rmregs r;
  fromframe(f, &r);
  r.esi = 0;
  bufdos(f, &r);
  if (!(r.flags & FCARRY)) memcpy(ptr(f->esi), xfer(), 64);
}

void rename(Frame *f) {
  if (putname(f->edx, 0) < 0 || putname(f->edi, NAMEMAX) < 0) return result(f, -3);
  Rmregs r;
  fromframe(f, &r);
  r.edx = 0;
  r.edi = NAMEMAX;
  bufdos(f, &r);
}

void getpsp(Frame *f) { f->ebx = selpsp; }

// DOS's ends. The old end and staying resident would leave the extender's
// memory taken and its hooks in: they end the program as 4Ch does (a
// program in the extender's memory cannot stay resident).
void end(Frame *f) { xexit((int)(f->eax & 0xFF)); }
void endold(Frame *) { xexit(0); }

void findfirst(Frame *f) { findfile(f, 1); }
void findnext(Frame *f) { findfile(f, 0); }

// The table, and the index of each function's row by AH (0: none).
enum Kind { PLAIN, NAME, OWN };
struct Fn {
  u8 ah, kind;
  void (*run)(Frame *);
};
const Fn fns[] = {
    {0, 0, nullptr},
#define FN(ah, kind, run) {ah, kind, run},
#include "int21.def"
#undef FN
};
XSTATE u8 row[256];

}  // namespace

void dos21(Frame *f) {
  if (!row[0x4C])
    for (u8 i = 1; i < sizeof fns / sizeof fns[0]; i++) row[fns[i].ah] = i;
  u8 i = row[(u8)(f->eax >> 8)];
  if (!i) return result(f, -1);
  fns[i].run(f);
}
