// INT 31h from the program: the DPMI functions of docs/extender.md, with a
// pool of selectors for real-mode segments and conventional memory, and the
// extended memory of the pool of blocks.
#include "desc.h"
#include "le.h"
#include "x.h"

namespace {

struct Poolsel {
  u32 base;
  u16 seg;    // the real-mode segment it was made for, 0 for none
  u16 used;   // 1: from 0002h, 2: from 0100h
};
XSTATE Poolsel pool[NPOOLSEL];

// A free selector of the pool for base and limit; gives it, or 0.
u16 newsel(u32 base, u32 limit, u16 seg, u16 kind) {
  for (int i = 0; i < NPOOLSEL; i++) {
    if (pool[i].used) continue;
    pool[i] = {base, seg, kind};
    u16 sel = (u16)(SPOOL + 8 * i);
    setdesc(gdt + sel, base, limit, DDATA, D16);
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

}  // namespace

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
      // At any address: the largest block in bytes and in pages (all
      // memory is locked), and the free pages in all; the rest is not known.
      u8 *info = ptr(f->edi);
      for (int i = 0; i < 12; i++) wr32(info + 4 * i, 0xFFFFFFFF);
      u32 most = poollargest();
      wr32(info, most);
      wr32(info + 4, most >> 12);
      wr32(info + 8, most >> 12);
      wr32(info + 20, poolfree() >> 12);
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

int selbase(u16 sel, u32 *base) {
  *base = 0;
  if (sel == selflatcode || sel == selflatdata) return 0;
  if (xmode == XDPMI) {
    // The host's selectors, the program's own among them.
    if (int31(0x0006, sel)) return -1;
    *base = hostout.ecx << 16 | (hostout.edx & 0xFFFF);
    return 0;
  }
  switch (sel) {
    case SXCODE:
    case SXDATA: *base = xbase; return 0;
    case SPSP: *base = (u32)pspseg << 4; return 0;
  }
  int i = poolindex(sel);
  if (i < 0) return -1;
  *base = pool[i].base;
  return 0;
}

