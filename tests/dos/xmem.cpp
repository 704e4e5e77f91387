// XMEM [FILE]: writes to FILE (standard output without one) what a DOS
// program sees of memory, for comparing before and after an extended
// program ran:
//   xms=FREE/LARGEST   KB free in all and in the largest block, as the XMS
//                      driver reports them ("xms=none" without a driver)
//   raw=KB             what INT 15h function 88h reports
//   int15=SSSS:OOOO    the INT 15h, 23h and 24h vectors
//   int23=... int24=...
//   a20=on or off      whether the address line A20 is enabled
//   low=PARAS          the largest free block of conventional memory
//   ext=SUM            a sum of the lowest 64 KiB above 1 MiB
//                      (the raw guard's place, below)
//   vcpi=PAGES         under a VCPI server, the free pages it reports
//                      (nothing without one)
// and the line end, in one line.
//
// XMEM plant STATE [FILE] writes that record, then plants guards: memory
// of its own outside the blocks that the programs run next are given,
// filled with a pattern, and writes what it took to the file STATE.
// XMEM check STATE [FILE] compares the guards that STATE names with their
// pattern, gives all of them back (conventional and XMS blocks freed, the
// raw guard's bytes as they were before planting), deletes STATE, and
// writes one line (a record taken then would show this program's memory
// above the freed low guard, not where the next program goes: a plain
// XMEM run after it notes the memory):
//   guard=kept:KINDS   every guard kept its pattern; KINDS the kinds that
//                      were planted, of conv, xms, raw
//   guard=changed:LIST each guard that did not: NAME@ADDRESS=BB/N, the
//                      linear address of its first changed byte, the byte
//                      found there and how many bytes changed in all; or
//                      NAME:lost when it could not be read or given back
//   guard=none         STATE could not be read
// XMEM tight STATE [FILE] plants as plant does but for the raw guard, for
// a case that is meant to take all the extended memory INT 15h reports:
// the raw guard's bytes are kept and put back, but not compared.
//
// The guards:
//   convlow, convhigh  blocks at the bottom and at the top of the free
//                      conventional memory (DOS's first-fit and last-fit
//                      strategies), owned by the parent's PSP (the owner
//                      field of their MCBs) so that they outlive this
//                      program: the shell that runs the batch file never
//                      ends, and DOS frees only the blocks of the program
//                      that ends. The low one takes the place of this
//                      program's environment, the lowest of its blocks,
//                      freed for it: so no block that the programs after
//                      it get lies below it. The high one is CONVPARAS
//                      paragraphs. The checking run frees them. Their
//                      MCBs' owner and size are part of the guard.
//   xmslow, xmshigh    with an XMS driver, XMSKB KB below and above the
//                      hole that the programs' extenders get: a low block,
//                      one over all but XMSKB KB of the largest free block,
//                      a high block, then the middle one freed.
//   raw                without a driver, the lowest LOWEXT bytes above
//                      1 MiB, where a bottom-up user of extended memory
//                      (in the way of VDISK) lives, when INT 15h function
//                      88h reports them: an extender takes memory from the
//                      top of what 88h reports, down. Its bytes are kept in
//                      STATE and put back by the checking run, so that the
//                      record's ext= is the same after as before.
// No correct program touches a guard: the conventional and XMS ones are
// blocks that DOS and the driver give to nobody else, and the hole between
// the XMS ones is all of the largest free block but XMSKB KB (XBIG's 4 MiB
// fits). The raw one lies below what an extender takes from the top: in a
// session of 16 MB the cases take a few MiB; only a case that takes nearly
// all of what 88h reports (HELLO with memsize=2) reaches it, and that case
// plants tight.
// Extended memory is reached with the XMS driver's move (function 0Bh) for
// XMS blocks and with the BIOS's block move (INT 15h function 87h, which
// sees to A20 itself) for raw memory; the probe writes only
// memory it was given or, without a driver, the raw guard's place.
//
// What it can and cannot see. It sees a write below the lowest block and
// above the highest that DOS or the XMS driver gives the programs, and
// without a driver one into the bottom of extended memory, which an
// extender must report to others as free. It does not see a write into
// memory that is free between the guards (the end of the XMS hole, the
// raw memory between its guard and the extender's block), nor into DOS's,
// the shell's or the BIOS's own memory. Without a driver there is nothing
// above to guard: "above" an extender's block is its parent's (a nested
// extender takes memory below its parent's, which INT 15h then hides), or
// the memory of whoever hooked 88h before; the top-level extender's block
// reaches the top of what 88h reports, and only an extended parent can
// check its own block (XNEST does).
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

constexpr u16 CONVPARAS = 64;      // the high conventional guard: 1 KiB
constexpr u16 XMSKB = 64;          // each XMS guard
constexpr u32 MEG = 0x100000;
constexpr u32 LOWEXT = 0x10000;    // the raw guard above 1 MiB
constexpr unsigned CHUNK = 4096;   // bytes moved at a time

enum { CLOW, CHIGH, XLOW, XHIGH, RAW, NGUARD };
const char *const gname[NGUARD] = {"convlow", "convhigh", "xmslow", "xmshigh", "raw"};
// The kinds of the verdict, and the first guard of each.
const char *const kname[3] = {"conv", "xms", "raw"};
const int kfirst[3] = {CLOW, XLOW, RAW};

struct Guard {
  u32 at;    // linear address of the first byte
  u32 size;  // bytes
  u16 id;    // conventional: segment; XMS: handle
  u16 set;   // 1: planted; 2: its bytes kept, to be put back, no pattern
};

// The file STATE: this, then for the raw guard its LOWEXT bytes as they
// were before planting.
struct State {
  char magic[4];  // "XMG1"
  u16 owner;      // the PSP that owns the conventional guards
  Guard g[NGUARD];
};

u32 xmsentry;  // the driver's far entry, offset in the low word
// Chunks of guard or raw memory: as read, as the pattern has it, as it was.
u32 buf[CHUNK / 4], want[CHUNK / 4], keep[CHUNK / 4];

// INT 2Fh with AX = ax; gives AX and, in *es and *bx, ES and BX.
u16 int2f(u16 ax, u16 *es, u16 *bx) {
  u16 e = 0, b = 0;
  asm volatile("pushw %%es\n\tint $0x2f\n\tmovw %%es, %1\n\tpopw %%es"
               : "+a"(ax), "=r"(e), "=b"(b)
               :
               : "memory", "cc");
  *es = e;
  *bx = b;
  return ax;
}

// Calls the XMS driver with AH = fn, DX = *dx and DS:SI = si; gives AX (1
// when done), with DX and BX back in *dx and *bx.
u16 xms(u8 fn, u16 *dx, u16 *bx, const void *si) {
  u16 ax = (u16)(fn << 8), d = *dx, b = 0;
  u32 s = (u32)si;
  asm volatile("lcallw *%4" : "+a"(ax), "+d"(d), "+b"(b), "+S"(s) : "m"(xmsentry) : "cx", "memory", "cc");
  *dx = d;
  *bx = b;
  return ax;
}

// The linear address of a byte of this program.
u32 linear(const void *p) { return (u32)myseg() * 16 + (u16)(u32)p; }

// Copies n bytes (even, at most 64 KiB) from linear address src to dst
// with the BIOS's block move; gives 0 or -1.
int bmove(u32 src, u32 dst, unsigned n) {
  u8 gdt[48] = {};
  u32 at[2] = {src, dst};
  for (int i = 0; i < 2; i++) {
    u8 *d = gdt + 16 + i * 8;
    d[0] = d[1] = 0xFF;
    d[2] = (u8)at[i];
    d[3] = (u8)(at[i] >> 8);
    d[4] = (u8)(at[i] >> 16);
    d[5] = 0x93;
    d[7] = (u8)(at[i] >> 24);
  }
  u16 ax = 0x8700;
  u32 si = (u32)gdt;
  u8 cf;
  asm volatile("int $0x15\n\tsetc %2" : "+a"(ax), "+S"(si), "=qm"(cf) : "c"((u16)(n / 2)) : "memory", "cc");
  return cf || (ax >> 8) ? -1 : 0;
}

// Copies n bytes (even) between this program's p and offset off of the
// XMS block h; out copies from the block. Gives 0 or -1.
int xmove(u16 h, u32 off, const u8 *p, unsigned n, int out) {
  struct __attribute__((packed)) {
    u32 len;
    u16 sh;
    u32 so;
    u16 dh;
    u32 dofs;
  } m;
  u32 mine = (u32)myseg() << 16 | (u16)(u32)p;
  m.len = n;
  m.sh = out ? h : 0;
  m.so = out ? off : mine;
  m.dh = out ? 0 : h;
  m.dofs = out ? mine : off;
  u16 dx = 0, bx;
  return xms(0x0B, &dx, &bx, &m) == 1 ? 0 : -1;
}

// Reads (out) or writes n bytes at offset off of guard k from or to p.
int gmove(const Guard *g, int k, u32 off, void *to, unsigned n, int out) {
  u8 *p = static_cast<u8 *>(to);
  if (k == CLOW || k == CHIGH) {
    u16 seg = (u16)((g->at + off) >> 4), o = (u16)((g->at + off) & 15);
    for (unsigned i = 0; i < n; i++) {
      if (out)
        p[i] = peekb(seg, (u16)(o + i));
      else
        pokeb(seg, (u16)(o + i), p[i]);
    }
    return 0;
  }
  if (k == XLOW || k == XHIGH) return xmove(g->id, off, p, n, out);
  return out ? bmove(g->at + off, linear(p), n) : bmove(linear(p), g->at + off, n);
}

// The pattern of guard k from offset off into p, n bytes (off and n
// multiples of 4): the doubleword at offset i is i / 4 * 9E3779B1h (no
// two alike in a guard), each byte XORed with a constant of the guard.
void pattern(int k, u32 off, u32 *p, unsigned n) {
  u32 v = off / 4 * 0x9E3779B1u, mix = (u32)(0x41 + k * 0x26) * 0x01010101u;
  for (unsigned i = 0; i < n / 4; i++, v += 0x9E3779B1u) p[i] = v ^ mix;
}

// Fills guard k with its pattern; gives 0 or -1.
int fill(const Guard *g, int k) {
  for (u32 off = 0; off < g->size; off += CHUNK) {
    unsigned n = g->size - off < CHUNK ? (unsigned)(g->size - off) : CHUNK;
    pattern(k, off, buf, n);
    if (gmove(g, k, off, buf, n, 0) < 0) return -1;
  }
  return 0;
}

// The free conventional memory's first (strategy 0) or last (strategy 2)
// block of paras paragraphs, owned by owner; gives its segment or 0.
u16 convget(u16 strategy, u16 paras, u16 owner) {
  Regs r = {0x5800, 0, 0, 0, 0, 0, 0};
  intdos(&r);
  u16 was = r.ax;
  r = {0x5801, strategy, 0, 0, 0, 0, 0};
  intdos(&r);
  r = {0x4800, paras, 0, 0, 0, 0, 0};
  u16 seg = intdos(&r) ? 0 : r.ax;
  r = {0x5801, was, 0, 0, 0, 0, 0};
  intdos(&r);
  if (seg) pokew((u16)(seg - 1), 1, owner);
  return seg;
}

int convfree(u16 seg) {
  Regs r = {0x4900, 0, 0, 0, 0, 0, seg};
  return intdos(&r) ? -1 : 0;
}

// Allocates kb KB of XMS; gives the handle, or 0. With at, the block's
// address (locked, then unlocked).
u16 xmsget(u16 kb, u32 *at) {
  u16 dx = kb, bx;
  if (xms(0x09, &dx, &bx, nullptr) != 1) return 0;
  u16 h = dx;
  if (at) {
    *at = 0;
    if (xms(0x0C, &dx, &bx, nullptr) == 1) {
      *at = (u32)dx << 16 | bx;
      dx = h;
      xms(0x0D, &dx, &bx, nullptr);
    }
  }
  return h;
}

int xmsfree(u16 h) {
  u16 dx = h, bx;
  return xms(0x0A, &dx, &bx, nullptr) == 1 ? 0 : -1;
}

// Plants the guards into s, the raw guard as raw says (1: planted, 2: its
// bytes kept only, 0: neither); its old bytes go to the file h. Gives 0,
// or -1 when STATE could not be written.
int plant(State *s, u16 raw, int h) {
  Guard *g = s->g;
  s->owner = peekw(pspseg, 0x16);
  // The environment's place: the first fit of its size once it is freed.
  u16 env = envseg(), size = env ? peekw((u16)(env - 1), 3) : 0, paras[2] = {CONVPARAS, CONVPARAS};
  if (size && convfree(env) == 0) {
    paras[0] = size;
    pokew(pspseg, 0x2C, 0);
  }
  u16 seg[2] = {convget(0, paras[0], s->owner), convget(2, paras[1], s->owner)};
  for (int k = CLOW; k <= CHIGH; k++) {
    if (!seg[k]) continue;
    g[k] = {(u32)seg[k] * 16, (u32)paras[k] * 16, seg[k], 1};
    fill(&g[k], k);
  }
  if (xmsentry) {
    u16 dx = 0, bx;
    u16 low = xmsget(XMSKB, &g[XLOW].at), most = (u16)xms(0x08, &dx, &bx, nullptr);
    u16 middle = low && most > XMSKB ? xmsget((u16)(most - XMSKB), nullptr) : 0;
    u16 high = middle ? xmsget(XMSKB, &g[XHIGH].at) : 0;
    if (middle) xmsfree(middle);
    if (high) {
      g[XLOW].id = low;
      g[XHIGH].id = high;
      for (int k = XLOW; k <= XHIGH; k++) {
        g[k].size = (u32)XMSKB << 10;
        g[k].set = 1;
        fill(&g[k], k);
      }
    } else if (low) {
      xmsfree(low);
    }
  } else if (raw) {
    u16 kb = 0x8800;
    asm volatile("int $0x15" : "+a"(kb) : : "memory", "cc");
    if (kb >= LOWEXT >> 10) {
      g[RAW] = {MEG, LOWEXT, 0, raw};
      for (u32 off = 0; off < LOWEXT; off += CHUNK)
        if (gmove(&g[RAW], RAW, off, buf, CHUNK, 1) < 0 || dwrite(h, buf, CHUNK) != (int)CHUNK) {
          g[RAW].set = 0;
          break;
        }
      if (g[RAW].set == 1) fill(&g[RAW], RAW);
    }
  }
  if (dseek(h, 0) < 0) return -1;
  return dwrite(h, s, sizeof *s) == (int)sizeof *s ? 0 : -1;
}

// Compares guard k with its pattern and gives it back, adding to r what
// changed; the raw guard's old bytes come from the file h. Gives 1 when it
// was kept.
int check(const State *s, int k, int h, Rec *r, int first) {
  const Guard *g = &s->g[k];
  u32 changed = 0, where = 0;
  u8 found = 0;
  int lost = 0;
  if (k == CLOW || k == CHIGH) {
    // The MCB: its owner and size, as planted.
    u16 m = (u16)(g->id - 1);
    if (peekw(m, 1) != s->owner || peekw(m, 3) != g->size / 16) {
      changed++;
      where = (u32)m * 16 + 1;
      found = peekb(m, 1);
      lost = 1;
    }
  }
  for (u32 off = 0; off < g->size; off += CHUNK) {
    unsigned n = g->size - off < CHUNK ? (unsigned)(g->size - off) : CHUNK;
    if (gmove(g, k, off, buf, n, 1) < 0) {
      lost = 1;
      break;
    }
    pattern(k, off, want, n);
    for (unsigned i = 0; i < n / 4 && g->set == 1; i++) {
      if (buf[i] == want[i]) continue;
      for (unsigned b = 0; b < 4; b++) {
        u8 got = (u8)(buf[i] >> b * 8);
        if (got == (u8)(want[i] >> b * 8)) continue;
        if (!changed++) {
          where = g->at + off + i * 4 + b;
          found = got;
        }
      }
    }
    if (k == RAW && (dread(h, keep, n) != (int)n || gmove(g, k, off, keep, n, 0) < 0)) lost = 1;
  }
  if (k == CLOW || k == CHIGH) {
    if (!lost && convfree(g->id) < 0) lost = 1;
  } else if (k == XLOW || k == XHIGH) {
    if (xmsfree(g->id) < 0) lost = 1;
  }
  if (!changed && !lost) return 1;
  puts(r, first ? "" : ",");
  puts(r, gname[k]);
  if (changed) {
    puts(r, "@");
    puthex(r, (unsigned)(where >> 16));
    puthex(r, (unsigned)where);
    puts(r, "=");
    putn(r, &"0123456789ABCDEF"[found >> 4], 1);
    putn(r, &"0123456789ABCDEF"[found & 15], 1);
    puts(r, "/");
    putdec(r, (unsigned)changed);
  }
  if (lost) puts(r, ":lost");
  return 0;
}

// Checks and gives back every guard of STATE; adds the guard field to r.
void checkall(const char *name, Rec *r) {
  static State s;
  int h = dopen(name, 0);
  if (h < 0 || dread(h, &s, sizeof s) != (int)sizeof s || s.magic[0] != 'X' || s.magic[1] != 'M' ||
      s.magic[2] != 'G' || s.magic[3] != '1') {
    if (h >= 0) dclose(h);
    puts(r, "guard=none");
    return;
  }
  static Rec bad;
  bad.n = 0;
  int kept = 1;
  for (int k = 0; k < NGUARD; k++)
    if (s.g[k].set && !check(&s, k, h, &bad, kept)) kept = 0;
  dclose(h);
  dunlink(name);
  if (!kept) {
    puts(r, "guard=changed:");
    putn(r, bad.buf, bad.n);
    return;
  }
  puts(r, "guard=kept:");
  const char *sep = "";
  for (int i = 0; i < 3; i++) {
    if (s.g[kfirst[i]].set != 1) continue;
    puts(r, sep);
    puts(r, kname[i]);
    sep = ",";
  }
}

// The free pages of a VCPI server (DE03h), or -1 without one: INT 67h must
// lead to an EMS driver, a device named EMMXXXX0, before it is called.
long vcpipages() {
  u16 seg = peekw(0, 0x67 * 4 + 2);
  static const char name[] = "EMMXXXX0";
  for (u16 i = 0; i < 8; i++)
    if (seg == 0 || peekb(seg, (u16)(0x0A + i)) != (u8)name[i]) return -1;
  u32 ax = 0xDE00, dx = 0;
  asm volatile("int $0x67" : "+a"(ax) : : "ebx", "memory", "cc");
  if (ax & 0xFF00) return -1;
  ax = 0xDE03;
  asm volatile("int $0x67" : "+a"(ax), "=d"(dx) : : "memory", "cc");
  return ax & 0xFF00 ? -1 : (long)dx;
}

// Writes what DOS sees of memory to r.
void note(Rec *r) {
  puts(r, "xms=");
  if (!xmsentry) {
    puts(r, "none");
  } else {
    u16 total = 0, bx;
    u16 largest = xms(0x08, &total, &bx, nullptr);
    putdec(r, total);
    puts(r, "/");
    putdec(r, largest);
  }
  u16 kb = 0x8800;
  asm volatile("int $0x15" : "+a"(kb) : : "memory", "cc");
  puts(r, " raw=");
  putdec(r, kb);
  static const u8 vecs[3] = {0x15, 0x23, 0x24};
  for (u8 v : vecs) {
    puts(r, v == 0x15 ? " int15=" : v == 0x23 ? " int23=" : " int24=");
    puthex(r, peekw(0, (u16)(v * 4 + 2)));
    puts(r, ":");
    puthex(r, peekw(0, (u16)(v * 4)));
  }
  // With A20 off, FFFF:0510 is 0000:0500 again.
  u8 lo = peekb(0, 0x500);
  pokeb(0, 0x500, (u8)~peekb(0xFFFF, 0x510));
  puts(r, peekb(0, 0x500) == peekb(0xFFFF, 0x510) ? " a20=off" : " a20=on");
  pokeb(0, 0x500, lo);
  Regs m = {0x4800, 0xFFFF, 0, 0, 0, 0, 0};
  intdos(&m);
  puts(r, " low=");
  puthex(r, m.bx);
  u32 sum = 0;
  for (u32 off = 0; off < LOWEXT; off += CHUNK) {
    if (bmove(MEG + off, linear(buf), CHUNK) < 0) {
      puts(r, " ext=unread");
      return;
    }
    for (unsigned i = 0; i < CHUNK / 4; i++) sum = (sum << 1 | sum >> 31) ^ buf[i];
  }
  puts(r, " ext=");
  puthex(r, (unsigned)(sum >> 16));
  puthex(r, (unsigned)sum);
  long pages = vcpipages();
  if (pages >= 0) {
    puts(r, " vcpi=");
    putdec(r, (unsigned)pages);
  }
}

int same(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

}  // namespace

int appmain(int argc, char **argv) {
  static Rec r;
  static State s;
  u16 es, bx;
  if ((int2f(0x4300, &es, &bx) & 0xFF) == 0x80) {
    int2f(0x4310, &es, &bx);
    xmsentry = (u32)es << 16 | bx;
  }
  int mode = argc > 2 ? same(argv[1], "plant") ? 1 : same(argv[1], "tight") ? 2 : same(argv[1], "check") ? 3 : 0 : 0;
  const char *out = argc > (mode ? 3 : 1) ? argv[mode ? 3 : 1] : nullptr;
  if (mode == 3)
    checkall(argv[2], &r);
  else
    note(&r);
  puts(&r, "\r\n");
  if (out)
    save(&r, out);
  else
    dwrite(1, r.buf, r.n);
  if (mode == 1 || mode == 2) {
    // The record first: planting changes what it notes.
    int h = dcreate(argv[2]);
    if (h < 0) return 1;
    s.magic[0] = 'X', s.magic[1] = 'M', s.magic[2] = 'G', s.magic[3] = '1';
    dwrite(h, &s, sizeof s);
    int e = plant(&s, mode == 1 ? 1 : 2, h);
    dclose(h);
    if (e < 0) return 1;
  }
  return 0;
}
