// Under a VCPI server: extended memory as 4 KiB pages of the server's,
// mapped by the extender's page tables at consecutive flat addresses from
// ARENA on, so that a region is one range however the pages lie. The page
// directory's last entry maps the directory itself, which puts every page
// table at PTABLES; the tables beyond the first come from the server too.
// The start builds the directory and the first table in the transfer
// buffer's upper 8 KiB (pagedir); vcpistart moves them to two pages of the
// server's, and vcpidone back there for the last switch down.
#include "le.h"
#include "x.h"

namespace {

constexpr u32 ARENA = 0x00400000;    // the flat address of the first page mapped
constexpr u32 PTABLES = 0xFFC00000;  // where the page tables appear
constexpr u32 PDIR = 0xFFFFF000;     // and the directory
constexpr u32 PRESENT = 1, WRITE = 2, USER = 4;

constexpr u32 SCRATCH = 0x003FE000; // two pages of the first 4 MiB that nothing maps

XSTATE u32 arenatop = ARENA;  // the end of what was ever mapped
XSTATE u32 tabletop = ARENA;  // the end of the 4 MiB ranges that ever had a page table
// The directory and first table in the server's pages (0: in the transfer
// buffer), and the physical addresses of those in the buffer.
XSTATE u32 dirpage, tabpage;
XSTATE u32 bufdir, buftab;

// The entry of the page table and of the directory that map lin.
u32 *pte(u32 lin) { return static_cast<u32 *>(flat(PTABLES + (lin >> 12) * 4)); }
u32 *pde(u32 lin) { return static_cast<u32 *>(flat(PDIR + (lin >> 22) * 4)); }

// A page of the server's: gives 0 and its physical address, or -1.
int page(u32 *phys) {
  u32 d = 0;
  if (vcpicall(0xDE04, &d) != 0) return -1;
  *phys = d & ~0xFFFu;
  return 0;
}

void unpage(u32 phys) { vcpicall(0xDE05, &phys); }

// Gives back the pages mapped at [at, at+size) and clears their entries.
void unmap(u32 at, u32 size) {
  for (u32 lin = at; lin - at < size; lin += 4096) {
    u32 *e = pte(lin);
    if (*e & PRESENT) unpage(*e & ~0xFFFu);
    *e = 0;
  }
  flushtlb();
}

// Gives back the page tables of the 4 MiB ranges wholly at or past from
// (up to tabletop: none lie past it).
void droptables(u32 from) {
  for (u32 lin = (from + 0x3FFFFF) & ~0x3FFFFFu; lin >= ARENA && lin < tabletop; lin += 0x400000) {
    u32 *e = pde(lin);
    if (*e & PRESENT) unpage(*e & ~0xFFFu);
    *e = 0;
  }
  flushtlb();
}

// Maps a page of the server's at lin, and the page table for it when
// there is none; gives 0, or -1.
int map(u32 lin) {
  u32 p;
  if (!(*pde(lin) & PRESENT)) {
    if (page(&p) < 0) return -1;
    *pde(lin) = p | PRESENT | WRITE | USER;
    if (tabletop < (lin & ~0x3FFFFFu) + 0x400000) tabletop = (lin & ~0x3FFFFFu) + 0x400000;
    flushtlb();
    memset(pte(lin & ~0x3FFFFFu), 0, 4096);
  }
  if (page(&p) < 0) return -1;
  *pte(lin) = p | PRESENT | WRITE | USER;
  return 0;
}

// Loads CR3 with dir, in the switch structure and every task too (a task
// switch loads the CR3 its TSS names).
void usedir(u32 dir) {
  setcr3(dir);
  for (u32 i = 0; i < NTSS; i++) wr32(tss + i * TSSSIZE + TSSCR3, dir);
  wr32(vcpisw + VSWCR3, dir);
}

// Writes the directory and first table at d and t: the first table as it is
// now, the directory mapping it (at physical tab) and itself (at dir) with
// no other table.
void builddir(u32 *d, u32 *t, u32 dir, u32 tab) {
  memcpy(t, flat(PTABLES), 4096);
  memset(d, 0, 4096);
  d[0] = tab | PRESENT | WRITE | USER;
  d[1023] = dir | PRESENT | WRITE;
}

}  // namespace

int vcpistart() {
  u32 d, t;
  if (page(&d) < 0) return -1;
  if (page(&t) < 0) {
    unpage(d);
    return -1;
  }
  bufdir = rd32(vcpisw + VSWCR3);
  buftab = *pde(0) & ~0xFFFu;
  // The new pages mapped for the copy, then not in the copy.
  *pte(SCRATCH) = d | PRESENT | WRITE;
  *pte(SCRATCH + 4096) = t | PRESENT | WRITE;
  flushtlb();
  u32 *nd = static_cast<u32 *>(flat(SCRATCH)), *nt = static_cast<u32 *>(flat(SCRATCH + 4096));
  builddir(nd, nt, d, t);
  nt[SCRATCH >> 12] = nt[(SCRATCH >> 12) + 1] = 0;
  usedir(d);
  // Clear in the table in use now, as in the copy (where the window onto
  // the tables is plain memory, as on the host, this is what clears them).
  *pte(SCRATCH) = *pte(SCRATCH + 4096) = 0;
  dirpage = d;
  tabpage = t;
  return 0;
}

int vcpiget(u32 size, u32 *at) {
  u32 base = arenatop;
  if (size > PTABLES - base) return -1;
  for (u32 lin = base; lin - base < size; lin += 4096) {
    if (map(lin) < 0) {
      // What was mapped goes back, and the page tables taken for it.
      unmap(base, lin - base);
      droptables(base);
      return -1;
    }
  }
  flushtlb();
  arenatop = base + size;
  *at = base;
  return 0;
}

void vcpiput(u32 at, u32 size) {
  unmap(at, size);
  // The arena ends at its last page mapped; the page tables past it go back.
  while (arenatop > ARENA && (!(*pde(arenatop - 4096) & PRESENT) || !(*pte(arenatop - 4096) & PRESENT)))
    arenatop -= 4096;
  droptables(arenatop);
}

u32 vcpifree() {
  u32 d = 0;
  if (vcpicall(0xDE03, &d) != 0) return 0;
  // Pages up to the next 4 MiB where a page table is there, then 1023 of
  // every 1024 pages (one holds their page table).
  u32 room = *pde(arenatop) & PRESENT ? (0x400000 - (arenatop & 0x3FFFFF)) >> 12 : 0;
  if (d <= room) return d << 12;
  u32 rest = d - room;
  return (room + rest - (rest + 1023) / 1024) << 12;
}

void vcpidone() {
  unmap(ARENA, arenatop - ARENA);
  arenatop = ARENA;
  droptables(ARENA);
  if (!dirpage) return;
  builddir(static_cast<u32 *>(flat(pagedir)), static_cast<u32 *>(flat(pagedir + 4096)), bufdir, buftab);
  usedir(bufdir);
  unpage(dirpage);
  unpage(tabpage);
  dirpage = tabpage = 0;
}
