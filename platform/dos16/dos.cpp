// DOS calls through INT 21h, and the memory functions that gcc may call.
#include "dos.h"

namespace dos {

int intdos(Regs *r) {
  u16 ax = r->ax, bx = r->bx, cx = r->cx, dx = r->dx, si = r->si, di = r->di;
  u16 es = r->es ? r->es : myseg();
  u8 cf;
  asm volatile(
      "pushw %%es\n\t"
      "movw %7, %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %7\n\t"
      "popw %%es\n\t"
      "setc %6"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=qm"(cf), "+m"(es)
      :
      : "memory", "cc");
  r->ax = ax;
  r->bx = bx;
  r->cx = cx;
  r->dx = dx;
  r->si = si;
  r->di = di;
  r->es = es;
  return cf ? ax : 0;
}

// Calls function ax with bx, cx and dx; gives AX, or minus the error code.
static int call(u16 ax, u16 bx, u16 cx, u16 dx) {
  Regs r = {ax, bx, cx, dx, 0, 0, 0};
  int e = intdos(&r);
  return e ? -e : r.ax;
}

static u16 near(const void *p) { return (u16)(u32)p; }

int dcreate(const char *name) { return call(0x3C00, 0, 0, near(name)); }

int dopen(const char *name, int mode) { return call((u16)(0x3D00 | (mode & 0xFF)), 0, 0, near(name)); }

int dread(int h, void *p, unsigned n) { return call(0x3F00, (u16)h, (u16)n, near(p)); }

int dwrite(int h, const void *p, unsigned n) { return call(0x4000, (u16)h, (u16)n, near(p)); }

int dseek(int h, u32 pos) {
  int r = call(0x4200, (u16)h, (u16)(pos >> 16), (u16)pos);
  return r < 0 ? r : 0;
}

int dclose(int h) {
  int r = call(0x3E00, (u16)h, 0, 0);
  return r < 0 ? r : 0;
}

int dunlink(const char *name) {
  int r = call(0x4100, 0, 0, near(name));
  return r < 0 ? r : 0;
}

int ddup2(int h, int to) {
  int r = call(0x4600, (u16)h, (u16)to, 0);
  return r < 0 ? r : 0;
}

int dresize(u16 seg, u16 paras, u16 *most) {
  Regs r = {0x4A00, paras, 0, 0, 0, 0, seg};
  int e = intdos(&r);
  if (e == 8 && most) *most = r.bx;
  return e;
}

int dexitcode() { return call(0x4D00, 0, 0, 0) & 0xFF; }

void parsefcbs(u16 tailseg, u16 tailoff, u16 fcbseg, u16 fcb1, u16 fcb2) {
  u16 si = (u16)(tailoff + 1);
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %1, %%ds\n\t"
      "movw %2, %%es\n\t"
      "movw %3, %%di\n\t"
      "movw $0x2901, %%ax\n\t"
      "int $0x21\n\t"
      "movw %4, %%di\n\t"
      "movw $0x2901, %%ax\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "+S"(si)
      : "r"(tailseg), "r"(fcbseg), "rm"(fcb1), "rm"(fcb2)
      : "ax", "di", "memory", "cc");
}

u16 envfind(const char *name) {
  u16 env = envseg();
  if (!env) return 0;
  u16 off = 0;
  while (off < 0x8000 && peekb(env, off)) {
    u16 i = 0;
    while (name[i] && peekb(env, (u16)(off + i)) == (u8)name[i]) i++;
    if (!name[i] && peekb(env, (u16)(off + i)) == '=') return (u16)(off + i + 1);
    while (off < 0x8000 && peekb(env, off)) off++;
    off++;
  }
  return 0;
}

int envget(const char *name, char *buf, unsigned size) {
  u16 off = envfind(name);
  if (!off) return -1;
  u16 env = envseg();
  unsigned n = 0;
  for (u8 c; n + 1 < size && (c = peekb(env, (u16)(off + n))) != 0; n++) buf[n] = (char)c;
  buf[n] = 0;
  return 0;
}

void dexit(int status) {
  asm volatile("int $0x21" : : "a"((u16)(0x4C00 | (status & 0xFF))));
  __builtin_unreachable();
}

}  // namespace dos

// gcc may turn loops and struct copies into calls of these.
extern "C" void *memcpy(void *d, const void *s, __SIZE_TYPE__ n) {
  char *dp = (char *)d;
  const char *sp = (const char *)s;
  while (n--) *dp++ = *sp++;
  return d;
}

extern "C" void *memset(void *d, int c, __SIZE_TYPE__ n) {
  char *dp = (char *)d;
  while (n--) *dp++ = (char)c;
  return d;
}
