// The program's extended memory: the regions the extender takes (pages of
// a VCPI server's, XMS blocks, runs of the raw memory, or a DPMI host's
// blocks), and the pool of
// blocks the program
// takes from them through INT 31h. The pool takes a region more when no
// free block is large enough, and gives back a region that is wholly free,
// so that a program can have all the free memory while a program started
// later still gets what is free at its start.
#include "x.h"

namespace {

constexpr int NREGIONS = 32;     // regions held at once
constexpr int NBLOCKS = POOLTABLE / 8;  // blocks of the pool, free and used
constexpr u32 GROW = 1 << 20;    // a region taken for the pool: at least this, when there is that much
constexpr u32 MAXBLOCK = 0x7FFFF000;  // the largest block the pool gives

enum Source { NONE, VCPI, XMS, RAW, HOST };
XSTATE Source source;  // where regions come from; NONE until it is known

// A region of extended memory: pages of the server's, an XMS block or a
// host's block (its handle), or a run of the raw memory.
struct Region {
  u32 at, size;
  u32 handle;
};
XSTATE Region regions[NREGIONS];
XSTATE int nregions;

void find() {
  if (source == NONE) source = xmode == XDPMI ? HOST : xmode == XVCPI ? VCPI : xmsfind() ? XMS : RAW;
}

// ------------------------------------------------ the memory sources
//
// One interface over the four, in bytes: get, put, free, done. Each gives
// its errors back; none ends the program.

// Takes the region g of g->size bytes (a multiple of 4096) from the
// source: its address and handle; gives 0, -1 or a getmem error.
int srcget(Region *g) {
  switch (source) {
    case VCPI: return vcpiget(g->size, &g->at);
    case XMS: {
      u16 h;
      int e = xmsget(g->size, &g->at, &h);
      g->handle = h;
      return e;
    }
    case HOST: return hostget(g->size, &g->at, &g->handle);
    default: return rawget(g->size, &g->at);
  }
}

// Gives region g back when it can be: pages and XMS blocks always, a raw
// run when it is the lowest and INT 15h is still the extender's. Gives 0,
// or -1.
int srcput(const Region *g) {
  switch (source) {
    case VCPI: vcpiput(g->at, g->size); return 0;
    case XMS: xmsput((u16)g->handle); return 0;
    case HOST: hostput(g->handle); return 0;
    default: return rawput(g->at, g->size);
  }
}

// The largest region srcget could give now, and all the memory free for
// regions in *total.
u32 srcfree(u32 *total) {
  switch (source) {
    case VCPI: return *total = vcpifree();
    case XMS: return xmsfree(total);
    case HOST: return hostfree(total);
    default: {
      u32 top = rawtop();
      return *total = top > MEG ? top - MEG : 0;
    }
  }
}

// Gives back what the source holds: at every end.
void srcdone() {
  switch (source) {
    case VCPI: vcpidone(); break;
    case XMS:
      for (int i = 0; i < nregions; i++) xmsput((u16)regions[i].handle);
      xmsdone();
      break;
    case HOST:
      for (int i = 0; i < nregions; i++) hostput(regions[i].handle);
      break;
    case RAW: rawdone(); break;
    case NONE:
      if (xmode == XVCPI) vcpidone();  // the page tables moved at the start
      break;
  }
  nregions = 0;
}

// ------------------------------------------------------------ regions

// Takes a region of size bytes (a multiple of 4096); gives 0 and its flat
// address, or -1 or a getmem error.
int getregion(u32 size, u32 *at) {
  if (nregions == NREGIONS) return -1;
  Region *g = &regions[nregions];
  *g = {0, size, 0};
  if (int e = srcget(g)) return e < 0 ? e : -1;
  *at = g->at;
  nregions++;
  return 0;
}

// Gives region i back when it can be; gives 0, or -1.
int putregion(int i) {
  if (srcput(&regions[i]) < 0) return -1;
  for (int j = i; j + 1 < nregions; j++) regions[j] = regions[j + 1];
  nregions--;
  return 0;
}

// The largest region getregion could give now, in bytes; and in *total,
// all the memory free for regions.
u32 largestregion(u32 *total = nullptr) {
  find();
  u32 all, largest = srcfree(&all);
  if (total) *total = all;
  return nregions == NREGIONS ? 0 : largest;
}

// ----------------------------------------------------------- the pool

// A block: its flat address, its size (a multiple of 16), and whether the
// program holds it.
struct Block {
  u32 at;
  u32 size : 31, used : 1;
};
static_assert(sizeof(Block) * NBLOCKS == POOLTABLE, "the table of the pool");

// In address order, covering the regions; the table lies at the start of
// the first region, out of conventional memory.
XSTATE Block *blocks;
XSTATE int nblocks;

// Room for one more block at index i; gives 0, or -1 when the table is full.
int openblock(int i) {
  if (nblocks == NBLOCKS) return -1;
  for (int j = nblocks; j > i; j--) blocks[j] = blocks[j - 1];
  nblocks++;
  return 0;
}

void dropblock(int i) {
  for (int j = i; j + 1 < nblocks; j++) blocks[j] = blocks[j + 1];
  nblocks--;
}

// Blocks i and i+1 are free, next to each other in memory, and of a size
// that one block can hold together.
int joinable(int i) {
  const Block *a = &blocks[i], *b = &blocks[i + 1];
  return !a->used && !b->used && a->at + a->size == b->at && (u32)a->size + b->size <= MAXBLOCK;
}

// Joins the free block i with the free blocks right next to it in memory.
void join(int i) {
  if (i + 1 < nblocks && joinable(i)) {
    blocks[i].size += blocks[i + 1].size;
    dropblock(i + 1);
  }
  if (i > 0 && joinable(i - 1)) {
    blocks[i - 1].size += blocks[i].size;
    dropblock(i);
  }
}

// Adds [at, at+size) to the pool as a free block; gives 0, or -1.
int pooladd(u32 at, u32 size) {
  int i = 0;
  while (i < nblocks && blocks[i].at < at) i++;
  if (openblock(i) < 0) return -1;
  blocks[i] = {at, size, 0};
  join(i);
  return 0;
}

// Takes the range of region g out of the free block i that holds it.
void cut(int i, const Region *g) {
  Block b = blocks[i];
  u32 before = g->at - b.at, after = b.at + b.size - (g->at + g->size);
  dropblock(i);
  if (after) {
    openblock(i);
    blocks[i] = {g->at + g->size, after, 0};
  }
  if (before) {
    openblock(i);
    blocks[i] = {b.at, before, 0};
  }
}

// Gives back every region but the first (the program's objects) that a free
// block holds whole, as long as the block table has room for what is left
// of the block.
void shrink() {
  for (int again = 1; again;) {
    again = 0;
    for (int k = nregions - 1; k >= 1 && !again; k--) {
      const Region g = regions[k];
      for (int i = 0; i < nblocks; i++) {
        const Block *b = &blocks[i];
        if (b->used || b->at > g.at || b->at + b->size < g.at + g.size) continue;
        if (nblocks + 1 > NBLOCKS || putregion(k) < 0) break;
        cut(i, &g);
        again = 1;
        break;
      }
    }
  }
}

// First fit of a rounded size; gives the index of the block, or -1.
int fit(u32 size) {
  for (int i = 0; i < nblocks; i++) {
    Block *b = &blocks[i];
    if (b->used || b->size < size) continue;
    if (b->size > size) {
      if (openblock(i + 1) < 0) return -1;
      blocks[i + 1] = {b->at + size, b->size - size, 0};
      b->size = size;
    }
    b->used = 1;
    return i;
  }
  return -1;
}

// The bytes from flat address a to the end of the program's block that
// holds it and of the program's blocks right after it; 0 when no block of
// the program's holds a.
u32 poolspan(u32 a) {
  for (int i = 0; i < nblocks; i++) {
    const Block *b = &blocks[i];
    if (!b->used || a < b->at || a - b->at >= b->size) continue;
    // The program's blocks that follow right after in memory are its too: a
    // heap that joins them may put one buffer across them.
    u32 n = b->size - (a - b->at);
    for (; i + 1 < nblocks && blocks[i + 1].used && blocks[i].at + blocks[i].size == blocks[i + 1].at; i++)
      n += blocks[i + 1].size;
    return n;
  }
  return 0;
}

}  // namespace

int getmem(u32 size, u32 *at) {
  find();
  return getregion((size + 0xFFF) & ~0xFFFu, at);
}

void freemem() { srcdone(); }

void poolinit(u32 at, u32 size) {
  blocks = static_cast<Block *>(flat(at));
  nblocks = 0;
  pooladd(at + POOLTABLE, size - POOLTABLE);
}

int poolget(u32 size, u32 *at, u32 *handle) {
  if (size == 0 || size > MAXBLOCK) return -1;
  size = (size + 15) & ~15u;
  int i = fit(size);
  if (i < 0) {
    // A region more, of what is needed, but at least GROW bytes and half
    // of what the regions hold (so that a few regions hold much) when
    // there is that much; else half of what there is, leaving the rest to
    // the programs that this one starts.
    u32 need = (size + 0xFFF) & ~0xFFFu, held = 0, got;
    for (int k = 0; k < nregions; k++) held += regions[k].size;
    u32 want = held / 2 > GROW ? (held / 2 + 0xFFFF) & ~0xFFFFu : GROW, most = largestregion();
    if (most < want) want = most / 2 & ~0xFFFu;
    if (want < need) want = need;
    if (getregion(want, &got) < 0) return -1;
    if (pooladd(got, want) < 0) {
      putregion(nregions - 1);
      return -1;
    }
    if ((i = fit(size)) < 0) return -1;
  }
  *at = *handle = blocks[i].at;
  return 0;
}

int poolput(u32 handle) {
  for (int i = 0; i < nblocks; i++) {
    if (blocks[i].at != handle || !blocks[i].used) continue;
    blocks[i].used = 0;
    join(i);
    shrink();
    return 0;
  }
  return -1;
}

u32 poolfree() {
  u32 n = 0;
  largestregion(&n);
  for (int i = 0; i < nblocks; i++)
    if (!blocks[i].used) n += blocks[i].size;
  return n;
}

u32 poollargest() {
  u32 n = 0;
  for (int i = 0; i < nblocks; i++)
    if (!blocks[i].used && blocks[i].size > n) n = blocks[i].size;
  u32 more = largestregion();
  return more > n ? more : n;
}

u32 progspan(u32 a, int write) {
  if (a < MEG) {
    u32 image = ximgend();
    if (!write) return MEG - a;
    if (a < 0x400 || (a >= xbase && a < image)) return 0;
    return (a < xbase ? xbase : MEG) - a;
  }
  if (a >= objbase[0] && a < objend) return objend - a;
  // Under a DPMI host the program's blocks are the host's, which the
  // extender does not see: above 1 MiB, up to 4 GiB.
  if (xmode == XDPMI) return 0 - a;
  return poolspan(a);
}
