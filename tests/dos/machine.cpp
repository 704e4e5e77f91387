// The fake machine of machine.h: what mach.h declares, and the servers
// behind the real-mode call. Each DOS function reads and writes memory
// where real-mode DOS would (its segment:offset pointers), so that a call
// the extender passes on with a pointer it should not have shows.
#include "machine.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>

Machine m;

// ------------------------------------------------ the image's data

extern "C" {
u32 xbase;
u16 xseg, pspseg, xferseg, below15;
volatile u8 abortreq;
u32 old15, pagedir, vcpiswlin;
u8 gdt[NGDT * 8], idt[256 * 8], tss[NTSS * TSSSIZE];
u8 _end[1], dfstacktop[1], ssstacktop[1];
u8 xmode, picmaster, picslave;
u8 vcpientry[6], vcpisw[VSWSIZE], gdtr[6], pmidtr[6];
const u32 isrtab[256] = {};
const u32 irqtab[16] = {};
u16 selflatcode = SFLATCODE, selflatdata = SFLATDATA, selxcode = SXCODE, selxdata = SXDATA, selpsp = SPSP;
u8 excstubs[60];
Hostregs hostout;

int hostcall(u32, u32, u32, u32, u32, u32);
int int31(u32 eax, u32 ebx, u32 ecx, u32 edx, u32 esi, u32 edi) { return hostcall(eax, ebx, ecx, edx, esi, edi); }
void hostexit(u32 status) {
  m.status = (int)status;
  m.hostended = true;
  longjmp(m.end, 1);
}
void dftask() {}
void sstask() {}
void hook15() {}
void hook23() {}
void hook24() {}
void pmstart() {}
}

// The extender's own real-mode offsets: where its hooks lie in its segment.
constexpr u16 HOOK15 = 0x100, HOOK23 = 0x110, HOOK24 = 0x120;

extern "C" char __start_xstate[], __stop_xstate[];

namespace {

// The last of the extender's data that imgoff named: its INT 31h calls
// pass a structure as ES:EDI, ES its data and EDI that offset, which the
// host takes back to the structure here.
const void *lastimg;

// ------------------------------------------------------------ A20

bool a20line() {
  if (m.now >= m.at) m.a20 = m.want;
  return m.a20;
}

void seta20(bool on) {
  m.want = on;
  m.at = m.now + m.settle;
}

bool taking() { return m.deaf || m.stale > 0 || m.now < m.busy; }

void note(std::string *log, const char *what, u32 v) {
  char b[32];
  snprintf(b, sizeof b, " %s:%02X", what, v);
  *log += b;
}

void fault(const char *what, u32 v) {
  char b[96];
  snprintf(b, sizeof b, "%s %X", what, v);
  m.faults.push_back(b);
}

// ------------------------------------------------------------ DOS

u8 ah(const Rmregs *r) { return (u8)(r->eax >> 8); }
u8 al(const Rmregs *r) { return (u8)r->eax; }
void setax(Rmregs *r, u32 v) { r->eax = (r->eax & 0xFFFF0000) | (v & 0xFFFF); }
u32 low(u32 reg, u32 v) { return (reg & 0xFFFF0000) | (v & 0xFFFF); }
void ok(Rmregs *r) { r->flags &= ~FCARRY; }
void err(Rmregs *r, u32 code) {
  r->flags |= FCARRY;
  setax(r, code);
}

// The NUL-terminated name at seg:off, upper-cased, as DOS reads it.
std::string name(u16 seg, u32 off) {
  std::string s;
  const u8 *p = at(lin(seg, (u16)off));
  for (int i = 0; i < 128 && p[i]; i++) s += (char)(p[i] >= 'a' && p[i] <= 'z' ? p[i] - 32 : p[i]);
  return s;
}

Dosfile *fileof(u16 h) {
  auto i = m.handles.find(h);
  return i == m.handles.end() ? nullptr : &m.files[i->second.name];
}

u16 openfile(const std::string &n) {
  u16 h = 5;
  while (m.handles.count(h)) h++;
  m.handles[h] = {n, 0};
  return h;
}

// The DTA entry of file number i from the search's start.
void putfound(u32 dta, u16 i, const std::string &n) {
  u8 *d = at(dta);
  memset(d, 0, 43);
  d[0] = (u8)i;
  d[1] = (u8)(i >> 8);
  d[21] = 0x20;
  u32 size = (u32)m.files[n].data.size();
  memcpy(d + 26, &size, 4);
  memcpy(d + 30, n.c_str(), std::min<size_t>(n.size(), 12));
}

int find(u32 dta, u16 from) {
  u16 i = 0;
  for (auto &f : m.files) {
    if (i++ < from) continue;
    putfound(dta, i, f.first);
    return 0;
  }
  return -1;
}

// The largest gap of conventional memory; and a block of paras there.
u16 convlargest(u16 *seg) {
  u16 best = 0, s = DOSLO;
  *seg = 0;
  for (size_t i = 0; i <= m.blocks.size(); i++) {
    u16 end = i < m.blocks.size() ? m.blocks[i].seg : DOSHI;
    if (end - s > best) best = (u16)(end - s), *seg = s;
    if (i < m.blocks.size()) s = (u16)(m.blocks[i].seg + m.blocks[i].paras);
  }
  return best;
}

int convget(u16 paras, u16 *seg) {
  u16 s = DOSLO;
  for (size_t i = 0; i <= m.blocks.size(); i++) {
    u16 end = i < m.blocks.size() ? m.blocks[i].seg : DOSHI;
    if (end - s >= paras) {
      m.blocks.insert(m.blocks.begin() + (long)i, {s, paras});
      *seg = s;
      return 0;
    }
    if (i < m.blocks.size()) s = (u16)(m.blocks[i].seg + m.blocks[i].paras);
  }
  return -1;
}

void int21(Rmregs *r) {
  u8 fn = ah(r);
  ok(r);
  m.doscalls[fn]++;
  if (fn == m.dosfail && fn) return err(r, 5);
  if (fn == m.abortin && fn && m.aborts > 0) {
    m.aborts--;
    abortreq = (u8)m.abortkind;
    if (m.abortkind == 2) return err(r, 0x53);
  }
  u16 bx = (u16)r->ebx, cx = (u16)r->ecx, dx = (u16)r->edx;
  switch (fn) {
    case 0x1A: m.dta = lin(r->ds, dx); return;
    case 0x25: {
      u32 *v = reinterpret_cast<u32 *>(at(al(r) * 4));
      *v = (u32)r->ds << 16 | dx;
      return;
    }
    case 0x29: {  // parse a name into an FCB: the drive, 8 and 3 bytes
      u32 si = (u16)r->esi;
      const u8 *s = at(lin(r->ds, (u16)si));
      u8 *d = at(lin(r->es, (u16)r->edi));
      memset(d, ' ', 12);
      d[0] = 0;
      u32 i = 0;
      while (s[i] == ' ' || s[i] == '\t') i++;
      for (int k = 1; k < 9 && s[i] > ' ' && s[i] != '.'; k++) d[k] = s[i++];
      while (s[i] > ' ') i++;
      (void)(r->esi = low(r->esi, si + i));
      return setax(r, r->eax & 0xFF00);
    }
    case 0x30: return setax(r, 0x0005);
    case 0x39:
    case 0x3A:
    case 0x3B: return name(r->ds, dx).empty() ? err(r, 3) : (void)0;
    case 0x3C:
    case 0x5B:
    case 0x3D: {
      std::string n = name(r->ds, dx);
      bool there = m.files.count(n) != 0;
      if (n.empty() || (fn == 0x3D && !there)) return err(r, 2);
      if (fn == 0x5B && there) return err(r, 80);
      if (fn != 0x3D) m.files[n].data.clear();
      return setax(r, openfile(n));
    }
    case 0x3E:
      if (bx < 5) return;
      if (!m.handles.erase(bx)) return err(r, 6);
      return;
    case 0x3F: {
      u8 *d = at(lin(r->ds, dx));
      if (bx == 0) {
        u32 n = std::min<u32>(cx, (u32)m.in.size());
        memcpy(d, m.in.data(), n);
        m.in.erase(0, n);
        return setax(r, n);
      }
      Dosfile *f = fileof(bx);
      if (!f) return err(r, 6);
      u32 &pos = m.handles[bx].pos;
      u32 n = pos < f->data.size() ? std::min<u32>(cx, (u32)f->data.size() - pos) : 0;
      memcpy(d, f->data.data() + pos, n);
      pos += n;
      return setax(r, n);
    }
    case 0x40: {
      const u8 *s = at(lin(r->ds, dx));
      if (bx == 1 || bx == 2) {
        (bx == 1 ? m.out : m.err).append(reinterpret_cast<const char *>(s), cx);
        return setax(r, cx);
      }
      Dosfile *f = fileof(bx);
      if (!f) return err(r, 6);
      u32 &pos = m.handles[bx].pos;
      if (cx == 0) f->data.resize(pos);
      if (f->data.size() < pos + cx) f->data.resize(pos + cx);
      memcpy(f->data.data() + pos, s, cx);
      pos += cx;
      return setax(r, cx);
    }
    case 0x41: return m.files.erase(name(r->ds, dx)) ? (void)0 : err(r, 2);
    case 0x42: {
      Dosfile *f = fileof(bx);
      if (!f) return err(r, 6);
      u32 &pos = m.handles[bx].pos;
      u32 off = (u32)cx << 16 | dx;
      pos = al(r) == 0 ? off : al(r) == 1 ? pos + off : (u32)f->data.size() + off;
      (void)(r->edx = low(r->edx, pos >> 16));
      return setax(r, pos);
    }
    case 0x43: return m.files.count(name(r->ds, dx)) ? (void)(r->ecx = low(r->ecx, 0x20)) : err(r, 2);
    case 0x44: {
      u8 sub = al(r);
      if (sub == 0) return (void)(r->edx = low(r->edx, bx < 5 ? 0x80 : 0));
      if (sub == 2 || sub == 4) {
        u32 n = std::min<u32>(cx, 4);
        memcpy(at(lin(r->ds, dx)), "ctl!", n);
        return setax(r, n);
      }
      if (sub == 3 || sub == 5) return setax(r, cx);
      if (sub == 6 || sub == 7) return setax(r, 0x44FF);
      return setax(r, 0);
    }
    case 0x47: {
      const char cwd[] = "SUB\\DIR";
      memcpy(at(lin(r->ds, (u16)r->esi)), cwd, sizeof cwd);
      return;
    }
    case 0x48: {
      u16 seg;
      if (convget(bx, &seg) < 0) {
        (void)(r->ebx = low(r->ebx, convlargest(&seg)));
        return err(r, 8);
      }
      return setax(r, seg);
    }
    case 0x49:
      for (size_t i = 0; i < m.blocks.size(); i++)
        if (m.blocks[i].seg == r->es) {
          m.blocks.erase(m.blocks.begin() + (long)i);
          return;
        }
      return err(r, 9);
    case 0x4B: {
      std::string n = name(r->ds, dx);
      const u8 *pb = at(lin(r->es, bx));
      u16 toff, tseg;
      memcpy(&toff, pb + 2, 2);
      memcpy(&tseg, pb + 4, 2);
      const u8 *t = at(lin(tseg, toff));
      m.children.push_back(n + "|" + std::string(reinterpret_cast<const char *>(t + 1), t[0]));
      if (!m.files.count(n)) return err(r, 2);
      return setax(r, 0);
    }
    case 0x4C:
      // A client ends through the host (INT 21h 4Ch in protected mode).
      if (m.mode == MDPMI) fault("a client's end in real mode, past the host", al(r));
      m.status = al(r);
      longjmp(m.end, 1);
    case 0x4D: return setax(r, (u32)m.child);
    case 0x4E: return find(m.dta, 0) < 0 ? err(r, 18) : (void)0;
    case 0x4F: {
      const u8 *d = at(m.dta);
      return find(m.dta, (u16)(d[0] | d[1] << 8)) < 0 ? err(r, 18) : (void)0;
    }
    case 0x56: {
      std::string a = name(r->ds, dx), b = name(r->es, (u16)r->edi);
      if (!m.files.count(a)) return err(r, 2);
      m.files[b] = m.files[a];
      m.files.erase(a);
      return;
    }
    case 0x57: return al(r) == 0 ? (void)(r->ecx = low(r->ecx, 0x1234)), (void)(r->edx = low(r->edx, 0x5678)) : (void)0;
  }
}

void int15(Rmregs *r) {
  ok(r);
  if (ah(r) == 0x88) return setax(r, m.kb88);
  if ((r->eax & 0xFFFF) == 0x2400 || (r->eax & 0xFFFF) == 0x2401) {
    m.portlog += " bios";
    if (m.bios == BFAILS) return err(r, 0x8600);
    if (m.bios == BWORKS) seta20(r->eax & 1);
    return setax(r, 0);
  }
  err(r, 0x8600);
}

void int2f(Rmregs *r) {
  bool driver = m.mode == MXMS || m.mode == MVCPI;
  if ((r->eax & 0xFFFF) == 0x4300 && driver) setax(r, 0x4380);
  if ((r->eax & 0xFFFF) == 0x4310 && driver) {
    r->es = (u16)(XMSENTRY >> 16);
    (void)(r->ebx = low(r->ebx, XMSENTRY & 0xFFFF));
  }
}

// ------------------------------------------------------------ XMS

u32 xmsgap(u32 bytes, u32 *where) {
  u32 s = XMSLO, best = 0;
  std::sort(m.xms.begin(), m.xms.end(), [](const Xmsblock &a, const Xmsblock &b) { return a.at < b.at; });
  for (size_t i = 0; i <= m.xms.size(); i++) {
    u32 end = i < m.xms.size() ? m.xms[i].at : MEMSIZE;
    if (end - s >= bytes && where) {
      *where = s;
      return 1;
    }
    best = std::max(best, end - s);
    if (i < m.xms.size()) s = m.xms[i].at + m.xms[i].kb * 1024;
  }
  return where ? 0 : best;
}

Xmsblock *xmsblock(u16 h) {
  for (Xmsblock &b : m.xms)
    if (b.handle == h) return &b;
  return nullptr;
}

void xmscall(Rmregs *r) {
  u8 fn = ah(r);
  u16 dx = (u16)r->edx;
  auto fail = [r](u8 code) {
    setax(r, 0);
    r->ebx = (r->ebx & ~0xFFu) | code;
  };
  if (fn == m.xmsfail) return fail(0x8E);
  Xmsblock *b = xmsblock(dx);
  switch (fn) {
    case 0x05:
      m.xmslocal++;
      m.a20 = m.want = true;
      return setax(r, 1);
    case 0x06:
      if (m.xmslocal == 0) return fail(0x94);
      if (--m.xmslocal == 0) m.a20 = m.want = false;
      return setax(r, 1);
    case 0x08: {
      u32 free = MEMSIZE - XMSLO;
      for (const Xmsblock &x : m.xms) free -= x.kb * 1024;
      (void)(r->edx = low(r->edx, std::min<u32>(free >> 10, 0xFFFF)));
      return setax(r, std::min<u32>(xmsgap(0, nullptr) >> 10, 0xFFFF));
    }
    case 0x09: {
      u32 where;
      if (!xmsgap(dx * 1024u, &where)) return fail(0xA0);
      m.xms.push_back({where, dx, m.nexthandle, 0});
      (void)(r->edx = low(r->edx, m.nexthandle++));
      return setax(r, 1);
    }
    case 0x0A:
      if (!b) return fail(0xA2);
      if (b->locks) return fail(0xAB);
      m.xms.erase(m.xms.begin() + (b - m.xms.data()));
      return setax(r, 1);
    case 0x0C:
      if (!b) return fail(0xA2);
      b->locks++;
      (void)(r->edx = low(r->edx, b->at >> 16));
      (void)(r->ebx = low(r->ebx, b->at & 0xFFFF));
      return setax(r, 1);
    case 0x0D:
      if (!b) return fail(0xA2);
      if (!b->locks) return fail(0xAA);
      b->locks--;
      return setax(r, 1);
  }
  fail(0x80);
}

// ------------------------------------------------------ the DPMI host

int hostrefuse(u16 code) {
  hostout.eax = code;
  return -1;
}

// The structure at ES:EDI of a call of the extender's: the one imgoff named
// last, which must be what EDI says.
void *hostptr(u32 edi) {
  if (lastimg && ((u32)(uintptr_t)lastimg & 0xFFFF) == edi) return const_cast<void *>(lastimg);
  fault("an INT 31h structure at an offset the extender did not name", edi);
  return nullptr;
}

// 0300h: INT n in real mode through the vector there, on a stack of the
// host's, with the registers of r; CS:IP of r stay as they were.
void hostrm(Rmregs *r, int n) {
  if (r->ss || r->sp) fault("a 0300h call with a real-mode stack of the client's", (u32)r->ss << 16 | r->sp);
  Rmregs c = *r;
  u32 v;
  memcpy(&v, at(4 * (u32)n), 4);
  c.ip = (u16)v;
  c.cs = (u16)(v >> 16);
  bool was = m.inhost;
  m.inhost = true;
  rmcall(&c, 1);
  m.inhost = was;
  c.ip = r->ip;
  c.cs = r->cs;
  *r = c;
}

// The free runs of the host's memory, 4 KiB aligned, with a guard page
// before each that follows a block. With size, the first run that holds
// it: gives 0 and its address in *where, or -1. With size 0, the largest:
// gives its size (no more than the host has left) and its address.
long hostrun(u32 size, u32 *where) {
  if (size > m.hostmem) return -1;
  std::sort(m.hblocks.begin(), m.hblocks.end(), [](const Hostblock &a, const Hostblock &b) { return a.at < b.at; });
  u32 s = XMSLO, best = 0;
  *where = s;
  for (size_t i = 0; i <= m.hblocks.size(); i++) {
    u32 end = i < m.hblocks.size() ? m.hblocks[i].at - 4096 : MEMSIZE;
    if (size && end > s && end - s >= size) {
      *where = s;
      return 0;
    }
    if (!size && end > s && end - s > best) best = end - s, *where = s;
    if (i < m.hblocks.size()) s = m.hblocks[i].at + m.hblocks[i].size + 4096;
  }
  return size ? -1 : (long)std::min(best, m.hostmem);
}

}  // namespace

extern "C" int hostcall(u32 eax, u32 ebx, u32 ecx, u32 edx, u32 esi, u32 edi) {
  u16 fn = (u16)eax;
  hostout = {eax, ebx, ecx, edx, esi, edi};
  if (m.mode != MDPMI) {
    fault("INT 31h with no DPMI host", fn);
    return hostrefuse(0x8001);
  }
  m.hostcalls[fn]++;
  if (fn == m.hostfail) return hostrefuse(fn == 0x0501 ? 0x8013 : 0x8001);
  u8 bl = (u8)ebx;
  switch (fn) {
    case 0x0006: {
      u16 sel = (u16)ebx;
      u32 base;
      if (sel == HFLATCODE || sel == HFLATDATA)
        base = 0;
      else if (sel == HXCODE || sel == HXDATA)
        base = xbase;
      else if (sel == HPSP)
        base = (u32)PSPSEG << 4;
      else
        return hostrefuse(0x8022);
      hostout.ecx = base >> 16;
      hostout.edx = base & 0xFFFF;
      return 0;
    }
    case 0x0203:
      if (bl >= 0x20) return hostrefuse(0x8021);
      if ((u16)ecx != HXCODE && (u16)ecx != HOSTCODE) return hostrefuse(0x8022);
      m.exc[bl][0] = (u16)ecx;
      m.exc[bl][1] = edx;
      return 0;
    case 0x0204:
      hostout.ecx = m.pmvec[bl][0];
      hostout.edx = m.pmvec[bl][1];
      return 0;
    case 0x0205:
      if ((u16)ecx != HXCODE && (u16)ecx != HOSTCODE) return hostrefuse(0x8022);
      m.pmvec[bl][0] = (u16)ecx;
      m.pmvec[bl][1] = edx;
      return 0;
    case 0x0300: {
      if (ecx & 0xFFFF) return hostrefuse(0x8021);
      Rmregs *r = static_cast<Rmregs *>(hostptr(edi));
      if (!r) return hostrefuse(0x8021);
      hostrm(r, bl);
      return 0;
    }
    case 0x0500: {
      u8 *info = static_cast<u8 *>(hostptr(edi));
      if (!info) return hostrefuse(0x8021);
      u32 where, most = (u32)hostrun(0, &where) & ~0xFFFu;
      memset(info, 0xFF, 48);
      memcpy(info, &most, 4);
      return 0;
    }
    case 0x0501: {
      u32 size = (ebx & 0xFFFF) << 16 | (ecx & 0xFFFF), where;
      if (size == 0) return hostrefuse(0x8021);
      size = (size + 0xFFF) & ~0xFFFu;
      if (hostrun(size, &where) < 0) return hostrefuse(0x8013);
      m.hblocks.push_back({where, size, m.hnext});
      m.hostmem -= size;
      hostout.ebx = where >> 16;
      hostout.ecx = where & 0xFFFF;
      hostout.esi = m.hnext >> 16;
      hostout.edi = m.hnext & 0xFFFF;
      m.hnext += 0x10;
      return 0;
    }
    case 0x0502: {
      u32 h = (esi & 0xFFFF) << 16 | (edi & 0xFFFF);
      for (size_t i = 0; i < m.hblocks.size(); i++)
        if (m.hblocks[i].handle == h) {
          m.hostmem += m.hblocks[i].size;
          m.hblocks.erase(m.hblocks.begin() + (long)i);
          return 0;
        }
      fault("a host block given back that the host did not give", h);
      return hostrefuse(0x8023);
    }
  }
  return hostrefuse(0x8001);
}

int progrm(Rmregs *r, int n) {
  m.hostcalls[0x0300]++;
  hostrm(r, n);
  return r->flags & FCARRY;
}

// ------------------------------------------------------ the ways out

void *flat(u32 a) {
  if (!a20line()) a &= ~MEG;
  return m.mem + a;
}

u32 imgoff(const void *p) {
  lastimg = p;
  return (u32)(uintptr_t)p & 0xFFFF;
}

u32 imgoff(void (*p)()) {
  if (p == hook15) return HOOK15;
  if (p == hook23) return HOOK23;
  if (p == hook24) return HOOK24;
  return 0x200;
}

u32 ximgend() { return XEND; }

u8 inb(u16 port) {
  if (m.mode == MDPMI) fault("in from a port under a DPMI host", port);
  switch (port) {
    case 0x64: return m.kbc ? (u8)((m.stale > 0 ? 1 : 0) | (taking() ? 2 : 0)) : 0xFF;
    case 0x60:
      if (m.stale > 0) m.stale--;
      return 0xAA;
    case 0x92: return m.fast ? m.port92 : 0xFF;
  }
  fault("in from port", port);
  return 0xFF;
}

void outb(u16 port, u8 v) {
  if (m.mode == MDPMI) fault("out to a port under a DPMI host", port);
  switch (port) {
    case 0x80: m.now++; return;
    case 0x64:
    case 0x60:
      if (!m.kbc) return;
      if (taking()) fault("a byte written while the controller is busy", v);
      note(&m.portlog, port == 0x64 ? "cmd" : "data", v);
      m.busy = m.now + m.late;
      if (port == 0x60 && m.cmd && m.wired) seta20(v & 2);
      m.cmd = port == 0x64 && v == 0xD1;
      return;
    case 0x92:
      note(&m.portlog, "92", v);
      if (v & 1) fault("port 92h written with its reset bit", v);
      if (m.fast) {
        m.port92 = v;
        seta20(v & 2);
      }
      return;
  }
  fault("out to port", port);
}

// The CPU's tables are the host's under a DPMI host.
void setidt() {
  if (m.mode == MDPMI) fault("LIDT under a DPMI host", 0);
}
static u32 cr3 = 0x00123000;  // what CR3 holds
u32 getcr3() {
  if (m.mode == MDPMI) fault("CR3 read under a DPMI host", 0);
  return cr3;
}
void setcr3(u32 v) {
  if (m.mode == MDPMI) fault("CR3 written under a DPMI host", 0);
  cr3 = v;
}
void flushtlb() {
  if (m.mode == MDPMI) fault("CR3 written under a DPMI host", 0);
}

u8 vcpicall(u16 fn, u32 *edx) {
  if (fn == m.vfail) return 0x80;
  switch (fn) {
    case 0xDE03: *edx = m.vfree; return 0;
    case 0xDE04:
      if (m.vfree == 0) return 0x88;
      m.vfree--;
      m.vpages.push_back(m.vnext);
      *edx = m.vnext;
      m.vnext += 4096;
      return 0;
    case 0xDE05: {
      auto i = std::find(m.vpages.begin(), m.vpages.end(), *edx & ~0xFFFu);
      if (i == m.vpages.end()) {
        fault("a page given back that the server did not give", *edx);
        return 0x8A;
      }
      m.vpages.erase(i);
      m.vfree++;
      return 0;
    }
  }
  return 0x8F;
}

void rmcall(Rmregs *r, int) {
  // Under a host only the host switches to real mode (0300h).
  if (m.mode == MDPMI && !m.inhost) fault("a switch to real mode of the client's own", (u32)r->cs << 16 | r->ip);
  u32 to = (u32)r->cs << 16 | r->ip;
  if (r->cs == XSEG) {  // the extender's own hooks, as start.S has them
    if (r->ip == HOOK23) {
      abortreq = 1;
      return;
    }
    if (r->ip == HOOK24) {
      abortreq = 2;
      r->eax = (r->eax & ~0xFFu) | 3;
      return;
    }
    if (r->ip == HOOK15 && ah(r) == 0x88) {
      setax(r, below15);
      ok(r);
      return;
    }
    if (r->ip == HOOK15) to = old15;
  }
  if (to == XMSENTRY) return xmscall(r);
  if (to >> 16 != BIOSSEG || (to & 0xFFFF) < 0x1000) return;  // a procedure of the program's
  switch (((to & 0xFFFF) - 0x1000) / 4) {
    case 0x21: return int21(r);
    case 0x15: return int15(r);
    case 0x2F: return int2f(r);
  }
}

void enterprog(u32 eip, u32 esp) {
  m.entered = true;
  m.eip = eip;
  m.esp = esp;
  longjmp(m.end, 1);
}

// ---------------------------------------------------------- the runs

void fresh(Mode mode, u32 npages) {
  static std::vector<char> xstate;
  if (xstate.empty()) xstate.assign(__start_xstate, __stop_xstate);
  memcpy(__start_xstate, xstate.data(), xstate.size());
  u8 *mem = m.mem;
  if (!mem) {
    void *p = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) abort();
    mem = static_cast<u8 *>(p);
    if (mprotect(mem, MEMSIZE, PROT_READ | PROT_WRITE) < 0 ||
        mprotect(mem + PTWIN, 0x400000, PROT_READ | PROT_WRITE) < 0)
      abort();
  }
  madvise(mem, MEMSIZE, MADV_DONTNEED);
  madvise(mem + PTWIN, 0x400000, MADV_DONTNEED);
  m = Machine();
  m.mem = mem;
  m.mode = mode;
  m.kb88 = mode == MRAW ? (u16)((MEMSIZE - MEG) >> 10) : 0;
  m.vfree = npages;
  m.a20 = m.want = mode == MVCPI || mode == MDPMI;  // the server's or the host's business
  for (u32 n = 0; n < 256; n++) {
    u32 v = (u32)BIOSSEG << 16 | (0x1000 + 4 * n);
    memcpy(at(4 * n), &v, 4);
  }
  for (u32 i = 0; i < 16; i++) *at(0x500 + i) = (u8)(i + 1);
  xbase = (u32)XSEG << 4;
  xseg = XSEG;
  pspseg = PSPSEG;
  xferseg = XFERSEG;
  abortreq = 0;
  below15 = 0;
  old15 = 0;
  xmode = mode == MVCPI ? XVCPI : mode == MDPMI ? XDPMI : XRAW;
  bool host = mode == MDPMI;
  selflatcode = host ? HFLATCODE : SFLATCODE;
  selflatdata = host ? HFLATDATA : SFLATDATA;
  selxcode = host ? HXCODE : SXCODE;
  selxdata = host ? HXDATA : SXDATA;
  selpsp = host ? HPSP : SPSP;
  m.hostmem = host ? MEMSIZE - XMSLO : 0;
  for (u32 n = 0; n < 256; n++) m.pmvec[n][0] = HOSTCODE, m.pmvec[n][1] = hostdefault(n);
  for (u32 n = 0; n < 32; n++) m.exc[n][0] = HOSTCODE, m.exc[n][1] = hostdefault(n);
  lastimg = nullptr;
  picmaster = 0x08;
  picslave = 0x70;
  u8 *psp = at(lin(PSPSEG, 0));
  psp[0] = 0xCD;
  psp[1] = 0x20;
  psp[0x2C] = (u8)ENVSEG;
  psp[0x2D] = ENVSEG >> 8;
  psp[0x80] = 0;
  psp[0x81] = '\r';
  const char env[] = "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0";
  memcpy(at(lin(ENVSEG, 0)), env, sizeof env);
  cr3 = 0x00123000;
  if (mode == MVCPI) {
    // As the start-up leaves it: the first table, and the directory itself,
    // in the transfer buffer's upper 8 KiB, the directory named by the
    // switch structure.
    u32 first = 0x00200000 | 7, self = 0x00201000 | 3;
    pagedir = lin(XFERSEG, XFER - 8192);
    cr3 = 0x00201000;
    memcpy(vcpisw + VSWCR3, &cr3, 4);
    memcpy(at(PTWIN + 0x3FF000), &first, 4);
    memcpy(at(PTWIN + 0x3FFFFC), &self, 4);
  }
}

int xrun(void (*fn)()) {
  if (setjmp(m.end)) return 1;
  fn();
  return 0;
}

int xint(Frame *f, int n) {
  f->vec = (u32)n;
  if (setjmp(m.end)) return 1;
  intr(f);
  return 0;
}

std::string leftover() {
  std::string s;
  if (!m.xms.empty()) s += " XMS blocks";
  if (m.xmslocal) s += " the local A20 enable";
  if (!m.vpages.empty()) s += " VCPI pages";
  u32 v;
  memcpy(&v, at(0x15 * 4), 4);
  if (v != ((u32)BIOSSEG << 16 | (0x1000 + 0x15 * 4))) s += " the INT 15h vector";
  if (m.mode == MRAW && a20line()) s += " A20 on";
  if (!m.hblocks.empty()) s += " host blocks";
  for (u32 n = 0; n < 256; n++)
    if (m.pmvec[n][0] != HOSTCODE || m.pmvec[n][1] != hostdefault(n)) {
      char b[40];
      snprintf(b, sizeof b, " the host's vector %02Xh", n);
      s += b;
    }
  for (const std::string &f : m.faults) s += " " + f;
  return s;
}
