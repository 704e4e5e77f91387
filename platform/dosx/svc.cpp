// The extender's services in protected mode: every interrupt and exception
// arrives in intr. Hardware interrupts go to their real-mode handlers, INT
// 21h and INT 31h are served as docs/extender.md says, other software
// interrupts are reflected, and an exception ends the program.
#include "../dosx/le.h"
#include "x.h"

// The base of a selector the program may hand over; 0, or -1 for none.
int selbase(u16 sel, u32 *base);

// What an interrupt leaves on the program's stack before the extender's
// entry takes its own: the least room a module's stack must have.
static_assert(sizeof(Frame) == LEMINSTACK, "the stack room that module checks ask for");

namespace {

constexpr u32 DTAOFF = XFER - 0x80;  // the real-mode DTA, at the end of the transfer buffer
constexpr u32 NAMEMAX = 0x80;        // bytes of a DOS path, the NUL included

u32 progdta;    // the program's DTA, a flat address; 0 until it is asked for
int nested;     // xexit is under way

// Ends the program when the real-mode INT 23h or INT 24h hook ran during a
// real-mode call: Ctrl-C, or a critical error that the hook failed.
void aborted() {
  if (!abortreq || nested) return;
  u8 why = abortreq;
  abortreq = 0;
  say(why == 1 ? "dos4gw.exe: ended by Ctrl-C\n" : "dos4gw.exe: ended by a critical error\n");
  xexit(XABORT);
}

// ---------------------------------------------------------- messages

char hexdigit(u32 v) { return "0123456789ABCDEF"[v & 15]; }

void hex(char *p, u32 v, int digits) {
  for (int i = digits - 1; i >= 0; i--, v >>= 4) p[i] = hexdigit(v);
  p[digits] = 0;
}

const char *const faultname[20] = {
    "divide error", "debug", "NMI", "breakpoint", "overflow", "bound range",
    "invalid opcode", "no coprocessor", "double fault", "coprocessor segment overrun",
    "invalid TSS", "segment not present", "stack fault", "general protection",
    "page fault", "reserved", "coprocessor error", "alignment check", "machine check",
    "SIMD error",
};

// ------------------------------------------------- the program's registers

// The program's flat pointer in a 32-bit register, as an extender pointer.
u8 *ptr(u32 reg) { return static_cast<u8 *>(flat(reg)); }

constexpr u32 MEG = 0x100000;
constexpr int BADADDR = 9;  // the DOS error of a buffer the extender may not use

// How many bytes from the flat address a the extender may read for the
// program, or with write write there: conventional memory up to 1 MiB (for
// writing, not the real-mode interrupt table nor the extender's own image,
// its transfer buffer and stacks among them); above it, the rest of the
// program's objects or of a block it holds. Nothing wraps past 4 GiB.
u32 span(u32 a, int write) {
  if (a < MEG) {
    u32 image = xbase + (u32)(_end - static_cast<u8 *>(nullptr));
    if (!write) return MEG - a;
    if (a < 0x400 || (a >= xbase && a < image)) return 0;
    return (a < xbase ? xbase : MEG) - a;
  }
  if (a >= objbase[0] && a < objend) return objend - a;
  return poolspan(a);
}

// The n bytes at a may be read, or with write written, for the program.
int canuse(u32 a, u32 n, int write) { return n == 0 || span(a, write) >= n; }

void setax(Frame *f, u32 ax) { f->eax = (f->eax & 0xFFFF0000) | (ax & 0xFFFF); }

void carry(Frame *f, int on) {
  if (on)
    f->eflags |= FCARRY;
  else
    f->eflags &= ~FCARRY;
}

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
  u32 n = span(a, 0);
  for (u32 i = 0; i < NAMEMAX && i < n; i++)
    if ((d[i] = s[i]) == 0) return 0;
  return -1;
}

// The registers of the program in a real-mode call: the low 16 bits go to
// DOS, and DS and ES point at the transfer buffer.
void fromframe(const Frame *f, Rmregs *r) {
  *r = {};
  r->eax = f->eax;
  r->ebx = f->ebx;
  r->ecx = f->ecx;
  r->edx = f->edx;
  r->esi = f->esi;
  r->edi = f->edi;
}

// And back: the low 16 bits of each, and the arithmetic flags.
void toframe(Frame *f, const Rmregs *r) {
  f->eax = (f->eax & 0xFFFF0000) | (r->eax & 0xFFFF);
  f->ebx = (f->ebx & 0xFFFF0000) | (r->ebx & 0xFFFF);
  f->ecx = (f->ecx & 0xFFFF0000) | (r->ecx & 0xFFFF);
  f->edx = (f->edx & 0xFFFF0000) | (r->edx & 0xFFFF);
  f->esi = (f->esi & 0xFFFF0000) | (r->esi & 0xFFFF);
  f->edi = (f->edi & 0xFFFF0000) | (r->edi & 0xFFFF);
  constexpr u32 arith = 0x08D5;  // OF, SF, ZF, AF, PF, CF
  f->eflags = (f->eflags & ~arith) | (r->flags & arith);
}

// A DOS call with the program's registers as they are (no pointers).
void passdos(Frame *f) {
  Rmregs r;
  fromframe(f, &r);
  rmint(0x21, &r);
  toframe(f, &r);
}

// The functions passed to DOS as they are, with the low 16 bits of the
// registers: those that take no pointer. Any other fails as an invalid
// function rather than let DOS read or write at the program's offsets in
// the transfer buffer's segment, which reach past the buffer; among them
// 25h, 35h and 48h to 4Ah, as the program's vectors and memory are the
// extender's.
int plain(const Frame *f) {
  u8 al = (u8)f->eax;
  switch ((u8)(f->eax >> 8)) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
    case 0x0B: case 0x0D: case 0x0E: case 0x19: case 0x2A: case 0x2B: case 0x2C: case 0x2D:
    case 0x2E: case 0x30: case 0x33: case 0x36: case 0x3E: case 0x42: case 0x45: case 0x46:
    case 0x4D: case 0x54: case 0x58: case 0x59: case 0x5C: case 0x66: case 0x67: case 0x68:
    case 0x6A:
      return 1;
    case 0x0C: return al != 0x0A;  // the flush, then a function of AL; 0Ah reads into a buffer
    case 0x57: return al < 2;      // 02h on: extended attributes at ES:DI
    default: return 0;
  }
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

// ------------------------------------------------------------ INT 21h

void readfile(Frame *f) {
  if (!canuse(f->edx, f->ecx, 1)) return result(f, -BADADDR);
  u8 *buf = ptr(f->edx);
  u32 left = f->ecx, total = 0;
  while (left > 0) {
    u32 k = left < XFER ? left : XFER;
    Rmregs r = {};
    r.ebx = f->ebx & 0xFFFF;
    r.ecx = k;
    int got = dos(0x3F00, &r);
    if (got < 0) {
      if (total == 0) return result(f, got);
      break;
    }
    memcpy(buf + total, xfer(), (size_t)got);
    total += (u32)got;
    left -= (u32)got;
    if ((u32)got < k) break;
  }
  carry(f, 0);
  f->eax = total;
}

void writefile(Frame *f) {
  if (!canuse(f->edx, f->ecx, 0)) return result(f, -BADADDR);
  const u8 *buf = ptr(f->edx);
  u32 left = f->ecx, total = 0;
  do {
    u32 k = left < XFER ? left : XFER;
    memcpy(xfer(), buf + total, k);
    Rmregs r = {};
    r.ebx = f->ebx & 0xFFFF;
    r.ecx = k;
    int put = dos(0x4000, &r);
    if (put < 0) {
      if (total == 0) return result(f, put);
      break;
    }
    total += (u32)put;
    left -= (u32)put;
    if ((u32)put < k) break;
  } while (left > 0);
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
  constexpr u32 TAIL = 0x80, FCB1 = 0x100, FCB2 = 0x130, BLOCK = 0x160, ENV = 0x200;
  if (putname(f->edx, 0) < 0) return result(f, -3);
  if (!canuse(f->ebx, 12, 0)) return result(f, -BADADDR);
  const u8 *pb = ptr(f->ebx);
  u32 envoff = *reinterpret_cast<const u32 *>(pb), tailoff = *reinterpret_cast<const u32 *>(pb + 6);
  u16 envsel = *reinterpret_cast<const u16 *>(pb + 4), tailsel = *reinterpret_cast<const u16 *>(pb + 10);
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
    u32 most = span(base + envoff, 0), len = 0;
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

void dos21(Frame *f) {
  u8 ah = (u8)(f->eax >> 8);
  Rmregs r;
  switch (ah) {
    case 0x1A:
      progdta = f->edx;
      return;
    case 0x2F:
      f->es = SFLATDATA;
      f->ebx = progdta ? progdta : ((u32)pspseg << 4) + 0x80;
      return;
    case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x41: case 0x43: case 0x5B:
      return namecall(f);
    case 0x3F:
      return readfile(f);
    case 0x40:
      return writefile(f);
    case 0x44:
      return ioctl(f);
    case 0x47:
      if (!canuse(f->esi, 64, 1)) return result(f, -BADADDR);
      fromframe(f, &r);
      r.esi = 0;
      bufdos(f, &r);
      if (!(r.flags & FCARRY)) memcpy(ptr(f->esi), xfer(), 64);
      return;
    case 0x4B:
      if ((u8)f->eax != 0) return result(f, -1);  // only 4B00h
      return exec(f);
    case 0x4C:
      xexit((int)(f->eax & 0xFF));
    // DOS's other ends, which would leave the extender's memory taken and
    // its hooks in: the old end, and staying resident, which a program in
    // the extender's memory cannot.
    case 0x00:
      xexit(0);
    case 0x31:
      xexit((int)(f->eax & 0xFF));
    case 0x4E:
      return findfile(f, 1);
    case 0x4F:
      return findfile(f, 0);
    case 0x56:
      if (putname(f->edx, 0) < 0 || putname(f->edi, NAMEMAX) < 0) return result(f, -3);
      fromframe(f, &r);
      r.edx = 0;
      r.edi = NAMEMAX;
      return bufdos(f, &r);
    case 0x62:
      f->ebx = SPSP;
      return;
    default:
      return plain(f) ? passdos(f) : result(f, -1);
  }
}

// ------------------------------------------------------------ INT 31h

struct Poolsel {
  u32 base;
  u16 seg;    // the real-mode segment it was made for, 0 for none
  u16 used;   // 1: from 0002h, 2: from 0100h
};
Poolsel pool[NPOOLSEL];

u8 *desc(u16 sel) { return gdt + (sel & ~7); }

void setdesc(u16 sel, u32 base, u32 limit) {
  u8 *d = desc(sel);
  d[0] = (u8)limit;
  d[1] = (u8)(limit >> 8);
  d[2] = (u8)base;
  d[3] = (u8)(base >> 8);
  d[4] = (u8)(base >> 16);
  d[5] = 0x92;
  d[6] = (u8)((limit >> 16) & 0x0F);
  d[7] = (u8)(base >> 24);
}

// A free selector of the pool for base and limit; gives it, or 0.
u16 newsel(u32 base, u32 limit, u16 seg, u16 kind) {
  for (int i = 0; i < NPOOLSEL; i++) {
    if (pool[i].used) continue;
    pool[i] = {base, seg, kind};
    u16 sel = (u16)(SPOOL + 8 * i);
    setdesc(sel, base, limit);
    return sel;
  }
  return 0;
}

int poolindex(u16 sel) {
  if (sel < SPOOL || (sel - SPOOL) / 8 >= NPOOLSEL || (sel & 7)) return -1;
  int i = (sel - SPOOL) / 8;
  return pool[i].used ? i : -1;
}

void dpmierr(Frame *f, u32 code) {
  carry(f, 1);
  setax(f, code);
}

void dpmi(Frame *f) {
  u16 ax = (u16)f->eax;
  carry(f, 0);
  switch (ax) {
    case 0x0002: {
      u16 seg = (u16)f->ebx;
      for (int i = 0; i < NPOOLSEL; i++)
        if (pool[i].used == 1 && pool[i].seg == seg) return setax(f, (u32)(SPOOL + 8 * i));
      u16 sel = newsel((u32)seg << 4, 0xFFFF, seg, 1);
      return sel ? setax(f, sel) : dpmierr(f, 0x8011);
    }
    case 0x0006: {
      u32 base;
      if (selbase((u16)f->ebx, &base) < 0) return dpmierr(f, 0x8022);
      f->ecx = (f->ecx & 0xFFFF0000) | (base >> 16);
      f->edx = (f->edx & 0xFFFF0000) | (base & 0xFFFF);
      return;
    }
    case 0x0100: {
      Rmregs r = {};
      r.ebx = f->ebx & 0xFFFF;
      int seg = dos(0x4800, &r);
      if (seg < 0) {
        f->ebx = (f->ebx & 0xFFFF0000) | (r.ebx & 0xFFFF);
        return dpmierr(f, (u32)-seg);
      }
      u32 paras = f->ebx & 0xFFFF;
      u16 sel = newsel((u32)seg << 4, paras ? paras * 16 - 1 : 0, (u16)seg, 2);
      if (!sel) {
        r = {};
        r.es = (u16)seg;
        dos(0x4900, &r);
        return dpmierr(f, 0x8011);
      }
      setax(f, (u32)seg);
      f->edx = (f->edx & 0xFFFF0000) | sel;
      return;
    }
    case 0x0101: {
      int i = poolindex((u16)f->edx);
      if (i < 0 || pool[i].used != 2) return dpmierr(f, 0x8022);
      Rmregs r = {};
      r.es = pool[i].seg;
      int e = dos(0x4900, &r);
      if (e < 0) return dpmierr(f, (u32)-e);
      pool[i].used = 0;
      return;
    }
    case 0x0300:
    case 0x0301: {
      if (f->ecx & 0xFFFF) return dpmierr(f, 0x8021);  // no words copied to the real-mode stack
      if (!canuse(f->edi, sizeof(Rmregs), 1)) return dpmierr(f, 0x8025);  // an invalid linear address
      Rmregs *p = reinterpret_cast<Rmregs *>(ptr(f->edi));
      Rmregs r = *p;
      if (ax == 0x0300) {
        const u32 *ivt = static_cast<const u32 *>(flat(0));
        u32 v = ivt[f->ebx & 0xFF];
        r.ip = (u16)v;
        r.cs = (u16)(v >> 16);
      }
      rmcall(&r, ax == 0x0300);
      aborted();
      *p = r;
      return;
    }
    case 0x0400:
      setax(f, 0x0009);
      f->ebx = (f->ebx & 0xFFFF0000) | 0x0001;
      f->ecx = (f->ecx & 0xFFFFFF00) | 3;
      f->edx = (f->edx & 0xFFFF0000) | 0x0870;
      return;
    case 0x0500: {
      if (!canuse(f->edi, 48, 1)) return dpmierr(f, 0x8025);
      u32 *info = reinterpret_cast<u32 *>(ptr(f->edi));
      for (int i = 0; i < 12; i++) info[i] = 0xFFFFFFFF;
      // The largest block in bytes and in pages (all memory is locked),
      // and the free pages in all; the rest is not known.
      info[0] = poollargest();
      info[1] = info[2] = info[0] >> 12;
      info[5] = poolfree() >> 12;
      return;
    }
    case 0x0501: {
      u32 size = (f->ebx & 0xFFFF) << 16 | (f->ecx & 0xFFFF), at, h;
      if (size == 0) return dpmierr(f, 0x8021);
      if (poolget(size, &at, &h) < 0) return dpmierr(f, 0x8013);
      f->ebx = (f->ebx & 0xFFFF0000) | (at >> 16);
      f->ecx = (f->ecx & 0xFFFF0000) | (at & 0xFFFF);
      f->esi = (f->esi & 0xFFFF0000) | (h >> 16);
      f->edi = (f->edi & 0xFFFF0000) | (h & 0xFFFF);
      return;
    }
    case 0x0502: {
      u32 h = (f->esi & 0xFFFF) << 16 | (f->edi & 0xFFFF);
      if (poolput(h) < 0) return dpmierr(f, 0x8023);
      return;
    }
    default:
      return dpmierr(f, 0x8001);
  }
}

// ------------------------------------------------------- reflection

// A hardware interrupt at real-mode vector n goes to its handler there.
void reflect(int n) {
  Rmregs r = {};
  const u32 *ivt = static_cast<const u32 *>(flat(0));
  r.ip = (u16)ivt[n];
  r.cs = (u16)(ivt[n] >> 16);
  rmcall(&r, 1);
}

void softint(Frame *f) {
  Rmregs r;
  fromframe(f, &r);
  rmint((int)f->vec, &r);
  toframe(f, &r);
}

[[noreturn]] void fault(Frame *f) {
  char v[3], eip[9], link[9];
  hex(v, f->vec, 2);
  hex(eip, f->eip, 8);
  const char *where = f->cs == SXCODE ? "dos4gw.exe: internal exception " : "dos4gw.exe: exception ";
  say(where, v, "h (");
  say(f->vec < 20 ? faultname[f->vec] : "reserved", ") at EIP=", eip);
  for (u32 i = 0; i < nobjs && f->cs != SXCODE; i++)
    if (f->eip - objbase[i] < objsize[i]) {
      hex(link, objlink[i] + (f->eip - objbase[i]), 8);
      say(" (link address ", link, ")");
    }
  say("\n");
  xexit(XFAULT);
}

}  // namespace

int selbase(u16 sel, u32 *base) {
  switch (sel) {
    case SFLATCODE:
    case SFLATDATA: *base = 0; return 0;
    case SXCODE:
    case SXDATA: *base = xbase; return 0;
    case SPSP: *base = (u32)pspseg << 4; return 0;
  }
  int i = poolindex(sel);
  if (i < 0) return -1;
  *base = pool[i].base;
  return 0;
}

int rmint(int n, Rmregs *r) {
  const u32 *ivt = static_cast<const u32 *>(flat(0));
  r->ip = (u16)ivt[n];
  r->cs = (u16)(ivt[n] >> 16);
  if (!r->ds) r->ds = xferseg;
  if (!r->es) r->es = xferseg;
  r->flags = FIF;
  rmcall(r, 1);
  aborted();
  return r->flags & FCARRY;
}

int dos(u16 ax, Rmregs *r) {
  Rmregs mine = {};
  if (!r) r = &mine;
  r->eax = ax;
  if (rmint(0x21, r)) return -(int)(r->eax & 0xFFFF);
  return (int)(r->eax & 0xFFFF);
}

void say(const char *a, const char *b, const char *c) {
  const char *parts[3] = {a, b, c};
  u8 *x = xfer();
  u32 n = 0;
  for (const char *p : parts)
    for (; p && *p && n + 2 < 512; p++) {
      if (*p == '\n') x[n++] = '\r';
      x[n++] = (u8)*p;
    }
  Rmregs r = {};
  r.ebx = 2;
  r.ecx = n;
  dos(0x4000, &r);
}

void xexit(int status) {
  nested = 1;
  freemem();
  Rmregs r = {};
  r.eax = 0x4C00 | (u32)(status & 0xFF);
  rmint(0x21, &r);
  for (;;) {
  }
}

void xtaskfault(u32 err, u32 vec) {
  // The task that faulted: the one this task's link names.
  const u8 *me = tss + (vec == 8 ? 1 : 2) * TSSSIZE;
  u32 link = rd16(me);
  const u8 *t = link >= STSS && link < STSS + 8 * NTSS ? tss + (link - STSS) / 8 * TSSSIZE : tss;
  Frame f = {};
  f.vec = vec;
  f.err = err;
  f.eip = rd32(t + 0x20);
  f.eflags = rd32(t + 0x24);
  f.cs = rd16(t + 0x4C);
  fault(&f);
}

extern "C" void intr(Frame *f) {
  u32 v = f->vec;
  if (v >= 0x100) return reflect((int)(v & 0xFF));
  if (v >= 0x70 && v <= 0x77) return reflect((int)v);
  if (v == 15) return;  // a spurious interrupt of the first controller
  // From 10h on the CPU raises nothing here: an alignment check needs
  // privilege level 3, a machine check or SIMD error bits of CR4, and a
  // coprocessor error arrives as IRQ 13 while CR0.NE is clear, as DOS has
  // it. Those vectors are the BIOS's services, which a program may call.
  if (v < 0x10 || f->cs == SXCODE) fault(f);
  if (v == 0x21) return dos21(f);
  if (v == 0x31) return dpmi(f);
  if (v == 0x20 || v == 0x27) xexit(0);  // ends, as INT 21h functions 00h and 31h
  softint(f);
}
