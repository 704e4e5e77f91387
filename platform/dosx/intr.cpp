// The extender's services in protected mode: every interrupt and exception
// arrives in intr. Hardware interrupts go to their real-mode handlers, INT
// 21h (int21.cpp) and INT 31h (dpmi.cpp) are served as docs/extender.md
// says, other software interrupts are reflected, and an exception ends the
// program with its report.
#include "le.h"
#include "x.h"

// What an interrupt leaves on the program's stack before the extender's
// entry takes its own: the least room a module's stack must have.
static_assert(sizeof(Frame) == LEMINSTACK, "the stack room that module checks ask for");

namespace {

XSTATE int nested;  // xexit is under way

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
  const char *where = f->cs == selxcode ? "dos4gw.exe: internal exception " : "dos4gw.exe: exception ";
  say(where, v, "h (");
  say(f->vec < 20 ? faultname[f->vec] : "reserved", ") at EIP=", eip);
  for (u32 i = 0; i < nobjs && f->cs != selxcode; i++)
    if (f->eip - objbase[i] < objsize[i]) {
      hex(link, objlink[i] + (f->eip - objbase[i]), 8);
      say(" (link address ", link, ")");
    }
  say("\n");
  xexit(XFAULT);
}

}  // namespace

void aborted() {
  if (!abortreq || nested) return;
  u8 why = abortreq;
  abortreq = 0;
  // The message's own write may meet Ctrl-C or the critical error again.
  nested = 1;
  say(why == ABORTCTRLC ? "dos4gw.exe: ended by Ctrl-C\n" : "dos4gw.exe: ended by a critical error\n");
  xexit(XABORT);
}

void setax(Frame *f, u32 ax) { f->eax = (f->eax & 0xFFFF0000) | (ax & 0xFFFF); }

void carry(Frame *f, int on) {
  if (on)
    f->eflags |= FCARRY;
  else
    f->eflags &= ~FCARRY;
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

int rmint(int n, Rmregs *r) {
  const u32 *ivt = static_cast<const u32 *>(flat(0));
  r->ip = (u16)ivt[n];
  r->cs = (u16)(ivt[n] >> 16);
  if (!r->ds) r->ds = xferseg;
  if (!r->es) r->es = xferseg;
  r->flags = FIF;
  if (xmode == XDPMI) {
    // The host's reflection (0300h), on a stack of the host's.
    r->sp = r->ss = 0;
    int31(0x0300, (u32)n, 0, 0, 0, imgoff(r));
  } else {
    rmcall(r, 1);
  }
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

int xferio(u16 ax, u32 h, u8 *buf, u32 n, u32 *moved) {
  const int in = ax == 0x3F00;
  u32 total = 0;
  *moved = 0;
  if (in && n == 0) return 0;
  for (;;) {
    u32 k = n - total < XFER ? n - total : XFER;
    // buf may lie over the transfer buffer itself (both are memory a
    // program may address): the copies may overlap.
    if (!in) memmove(xfer(), buf + total, k);
    Rmregs r = {};
    r.ebx = h;
    r.ecx = k;
    int got = dos(ax, &r);
    if (got < 0) return total ? 0 : got;
    if (in) memmove(buf + total, xfer(), (size_t)got);
    total += (u32)got;
    *moved = total;
    if ((u32)got < k || total == n) return 0;
  }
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
  if (xmode == XDPMI) {
    hostdone();
    hostexit((u32)status & 0xFF);
  }
  Rmregs r = {};
  r.eax = 0x4C00 | (u32)(status & 0xFF);
  rmint(0x21, &r);
  for (;;) {
  }
}

void hostfault(Frame *f) { fault(f); }

void xtaskfault(u32 err, u32 vec) {
  // The task that faulted: the one this task's link names.
  const u8 *me = tss + ((vec == 8 ? SDFTASK : SSSTASK) - STSS) / 8 * TSSSIZE;
  u32 link = rd16(me + TSSLINK);
  const u8 *t = link >= STSS && link < STSS + 8 * NTSS ? tss + (link - STSS) / 8 * TSSSIZE : tss;
  Frame f = {};
  f.vec = vec;
  f.err = err;
  f.eip = rd32(t + TSSEIP);
  f.eflags = rd32(t + TSSEFLAGS);
  f.cs = rd16(t + TSSCS);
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
  if (v < 0x10 || f->cs == selxcode) fault(f);
  if (v == 0x21) {
    // Under a host the program's own calls into real mode (0300h) pass the
    // extender by: a Ctrl-C or critical error met there ends it here.
    aborted();
    return dos21(f);
  }
  if (v == 0x31) return dpmi(f);
  if (v == 0x20 || v == 0x27) xexit(0);  // ends, as INT 21h functions 00h and 31h
  softint(f);
}
