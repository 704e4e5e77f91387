// Fixtures of the LE tests: a minimal writer of i386 ELF executables as
// ld -q leaves them (segments, sections, symbols, REL sections, the places
// already holding their link-time values), and a loader that does with a
// module what the extender does.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include "wintest.h"
#else
#include <sys/mman.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "le.h"
#include "leconv.h"
#include "platform.h"

using Bytes = std::vector<unsigned char>;

constexpr uint32_t PFR = 4, PFW = 2, PFX = 1;
constexpr uint16_t SHNABS = 0xFFF1;
constexpr uint32_t R386NONE = 0, R38632 = 1, R386PC32 = 2;

struct TSeg {
  uint32_t vaddr, memsz, flags;
  Bytes bytes;  // the file bytes
};
struct TSec {
  std::string name;
  uint32_t addr, size;
  bool nobits;
};
struct TSym {
  std::string name;
  uint32_t value;
  uint16_t shndx;  // 1-based index into secs, SHNABS, or 0 (undefined)
  bool weak;
};
struct TRel {
  int sec;  // index into secs
  uint32_t at, type, sym;  // sym: 1-based index into syms, 0 none
};
struct TElf {
  uint32_t entry = 0;
  uint16_t machine = 3;
  std::vector<TSeg> segs;
  std::vector<TSec> secs;
  std::vector<TSym> syms;
  std::vector<TRel> rels;
  bool keeprels = true;  // false: linked without --emit-relocs
};

inline void put16(Bytes &b, size_t at, uint32_t v) { wr16(b.data() + at, v); }
inline void put32(Bytes &b, size_t at, uint32_t v) { wr32(b.data() + at, v); }

inline TSeg *segof(TElf &e, uint32_t addr) {
  for (TSeg &s : e.segs)
    if (addr >= s.vaddr && addr - s.vaddr + 4 <= s.bytes.size()) return &s;
  return nullptr;
}
inline uint32_t getword(TElf &e, uint32_t addr) {
  TSeg *s = segof(e, addr);
  return rd32(s->bytes.data() + (addr - s->vaddr));
}
inline void setword(TElf &e, uint32_t addr, uint32_t v) {
  TSeg *s = segof(e, addr);
  put32(s->bytes, addr - s->vaddr, v);
}

// Adds a relocation and leaves in its place what the linker would: S+A
// for R_386_32, S+A-P for R_386_PC32.
inline void addrel(TElf &e, int sec, uint32_t at, uint32_t type, uint32_t sym, int32_t addend) {
  uint32_t s = sym ? e.syms[sym - 1].value : 0;
  if (type == R38632 || type == R386PC32)
    setword(e, at, s + (uint32_t)addend - (type == R386PC32 ? at : 0));
  e.rels.push_back({sec, at, type, sym});
}

// The file bytes of a segment: nonzero, and different on every page.
inline Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (unsigned char)((i * 7 + seed + i / 4096) % 251 + 1);
  return b;
}

inline Bytes elfbytes(const TElf &e) {
  Bytes b(52 + 32 * e.segs.size());
  auto align = [&b](size_t a) { b.resize((b.size() + a - 1) / a * a); };
  auto addstr = [](Bytes &tab, const std::string &s) {
    uint32_t at = (uint32_t)tab.size();
    tab.insert(tab.end(), s.begin(), s.end());
    tab.push_back(0);
    return at;
  };
  std::vector<uint32_t> segoff;
  for (size_t i = 0; i < e.segs.size(); i++) {
    align(16);
    segoff.push_back((uint32_t)b.size());
    b.insert(b.end(), e.segs[i].bytes.begin(), e.segs[i].bytes.end());
  }
  // Section headers, collected as (name, type, flags, addr, off, size, link, info, entsize).
  struct Sh { uint32_t f[10]; };
  std::vector<Sh> sh(1, Sh{});
  Bytes shstr(1, 0), strtab(1, 0), symtab(16, 0);
  for (const TSec &s : e.secs) {
    uint32_t off = 0;
    for (size_t i = 0; i < e.segs.size(); i++)
      if (s.addr >= e.segs[i].vaddr && s.addr <= e.segs[i].vaddr + e.segs[i].memsz)
        off = segoff[i] + (s.addr - e.segs[i].vaddr);
    sh.push_back(Sh{{addstr(shstr, s.name), s.nobits ? 8u : 1u, 2u, s.addr, off, s.size, 0, 0, 4, 0}});
  }
  for (const TSym &s : e.syms) {
    size_t at = symtab.size();
    symtab.resize(at + 16);
    put32(symtab, at, addstr(strtab, s.name));
    put32(symtab, at + 4, s.value);
    symtab[at + 12] = (unsigned char)((s.weak ? 2 : 1) << 4);
    put16(symtab, at + 14, s.shndx);
  }
  uint32_t symidx = (uint32_t)sh.size();
  align(4);
  sh.push_back(Sh{{addstr(shstr, ".symtab"), 2, 0, 0, (uint32_t)b.size(), (uint32_t)symtab.size(), symidx + 1,
                   1, 4, 16}});
  b.insert(b.end(), symtab.begin(), symtab.end());
  sh.push_back(Sh{{addstr(shstr, ".strtab"), 3, 0, 0, (uint32_t)b.size(), (uint32_t)strtab.size(), 0, 0, 1, 0}});
  b.insert(b.end(), strtab.begin(), strtab.end());
  for (size_t k = 0; e.keeprels && k < e.secs.size(); k++) {
    Bytes rel;
    for (const TRel &r : e.rels)
      if (r.sec == (int)k) {
        rel.resize(rel.size() + 8);
        put32(rel, rel.size() - 8, r.at);
        put32(rel, rel.size() - 4, r.sym << 8 | r.type);
      }
    if (rel.empty()) continue;
    align(4);
    sh.push_back(Sh{{addstr(shstr, ".rel" + e.secs[k].name), 9, 0x40, 0, (uint32_t)b.size(), (uint32_t)rel.size(),
                     symidx, (uint32_t)k + 1, 4, 8}});
    b.insert(b.end(), rel.begin(), rel.end());
  }
  uint32_t shstridx = (uint32_t)sh.size();
  uint32_t name = addstr(shstr, ".shstrtab");
  sh.push_back(Sh{{name, 3, 0, 0, (uint32_t)b.size(), (uint32_t)shstr.size(), 0, 0, 1, 0}});
  b.insert(b.end(), shstr.begin(), shstr.end());
  align(4);
  uint32_t shoff = (uint32_t)b.size();
  for (const Sh &s : sh) {
    size_t at = b.size();
    b.resize(at + 40);
    for (int i = 0; i < 10; i++) put32(b, at + 4 * i, s.f[i]);
  }

  memcpy(b.data(), "\177ELF\1\1\1", 7);
  put16(b, 16, 2);  // ET_EXEC
  put16(b, 18, e.machine);
  put32(b, 20, 1);
  put32(b, 24, e.entry);
  put32(b, 28, 52);
  put32(b, 32, shoff);
  put16(b, 40, 52);
  put16(b, 42, 32);
  put16(b, 44, (uint32_t)e.segs.size());
  put16(b, 46, 40);
  put16(b, 48, (uint32_t)sh.size());
  put16(b, 50, shstridx);
  for (size_t i = 0; i < e.segs.size(); i++) {
    size_t at = 52 + 32 * i;
    const TSeg &s = e.segs[i];
    uint32_t f[8] = {1, segoff[i], s.vaddr, s.vaddr, (uint32_t)s.bytes.size(), s.memsz, s.flags, 4096};
    for (int k = 0; k < 8; k++) put32(b, at + 4 * k, f[k]);
  }
  return b;
}

// The fuzz targets' input: with a first byte of 0 the rest as it is;
// otherwise the rest laid over good by XOR, so that most damage is near-valid.
inline Bytes overlay(const Bytes &good, const uint8_t *data, size_t size) {
  if (data[0] == 0) return Bytes(data + 1, data + size);
  Bytes b = good;
  for (size_t i = 1; i < size && i - 1 < b.size(); i++) b[i - 1] ^= data[i];
  return b;
}

// Converts; gives "" and the module, or the message.
inline std::string convert(const Bytes &elf, Bytes *mod) {
  unsigned char *out = nullptr;
  size_t n = 0;
  char err[LEERRMAX];
  // An exact copy, so that a read past the image is caught.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[elf.size() ? elf.size() : 1]);
  if (!elf.empty()) memcpy(copy.get(), elf.data(), elf.size());
  if (elf2le(copy.get(), elf.size(), &out, &n, err) < 0) return err;
  mod->assign(out, out + n);
  pfree(out);
  return "";
}

// The objects of a loaded module: each one's memory, exactly lememsize of
// its virtual size (whole pages) between two pages that cannot be touched,
// so that a step outside it faults. The memory is the system's zero pages,
// which cost nothing until written: a module that declares objects up to
// the loader's limit costs only the pages it stores and fixes.
struct Loaded {
  std::vector<unsigned char *> mem;
  std::vector<uint32_t> size;
  Loaded() = default;
  Loaded(const Loaded &) = delete;
  Loaded &operator=(const Loaded &) = delete;
  // add(n) adds an object of n bytes, a multiple of LEPAGE, and gives its
  // memory.
#ifdef _WIN32
  // Reserved pages that cannot be touched, of which the object's are
  // committed: the system's zero pages there too.
  ~Loaded() {
    for (unsigned char *m : mem) wfree(m, LEPAGE);
  }
  unsigned char *add(uint32_t n) {
    unsigned char *m = wguarded(n, LEPAGE);
    if (!m) abort();
    mem.push_back(m);
    size.push_back(n);
    return m;
  }
#else
  ~Loaded() {
    for (size_t i = 0; i < mem.size(); i++) munmap(mem[i] - LEPAGE, (size_t)size[i] + 2 * LEPAGE);
  }
  unsigned char *add(uint32_t n) {
    size_t all = (size_t)n + 2 * LEPAGE;
    void *p = mmap(nullptr, all, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) abort();
    unsigned char *obj = (unsigned char *)p + LEPAGE;
    if (n && mprotect(obj, n, PROT_READ | PROT_WRITE) < 0) abort();
    mem.push_back(obj);
    size.push_back(n);
    return obj;
  }
#endif
  Bytes object(size_t i) const { return Bytes(mem[i], mem[i] + size[i]); }
};

// Loads the module at file offset hdroff of file as the extender does:
// header, tables and check, each object's pages into zeroed memory, then
// the fixups for the given bases. Gives "" or the reason it was refused.
inline std::string load(const Bytes &file, uint32_t hdroff, const std::vector<uint32_t> &bases, Loaded *l) {
  uint32_t size = (uint32_t)file.size(), span;
  Bytes hdr(LEHDRSIZE);
  if (hdroff < size) memcpy(hdr.data(), file.data() + hdroff, size - hdroff < LEHDRSIZE ? size - hdroff : LEHDRSIZE);
  const char *why = lehead(hdr.data(), hdroff, size, &span);
  if (why) return why;
  std::unique_ptr<unsigned char[]> mod(new unsigned char[span]);
  memcpy(mod.get(), file.data() + hdroff, span);
  why = lecheck(mod.get(), span, hdroff, size);
  if (why) return why;
  uint32_t nobj = rd32(mod.get() + LENOBJ);
  for (uint32_t o = 0; o < nobj; o++) {
    const unsigned char *e = mod.get() + rd32(mod.get() + LEOBJTAB) + o * LEOBJSIZE;
    unsigned char *mem = l->add(lememsize(rd32(e + LEOVSIZE)));
    for (uint32_t k = 0; k < rd32(e + LEONPAGES); k++) {
      uint32_t off, len;
      lepage(mod.get(), rd32(e + LEOFIRST) - 1 + k, &off, &len);
      memcpy(mem + k * LEPAGE, file.data() + off, len);
    }
  }
  why = lefixup(mod.get(), span, bases.data(), l->mem.data());
  return why ? why : "";
}

// ------------------------------------------------------ the two-object fixture
//
// Object 1: code at 0x10000, 0x2100 file bytes (3 pages). Object 2: data at
// 0x40000, 0x1100 file bytes (2 pages) and bss up to 0x53000, the stack top.
enum { SCODE = 1, SDATA, SFAR, SABS, SUNDEF, SWEAK, SSTACK };
enum { TEXT, DATA, BSS };

inline TElf twoseg() {
  TElf e;
  e.entry = 0x10010;
  e.segs = {{0x10000, 0x2100, PFR | PFX, pattern(0x2100, 1)}, {0x40000, 0x13000, PFR | PFW, pattern(0x1100, 2)}};
  e.secs = {{".text", 0x10000, 0x2100, false}, {".data", 0x40000, 0x1100, false}, {".bss", 0x41100, 0x11F00, true}};
  e.syms = {{"code", 0x10010, 1, false}, {"data", 0x40010, 2, false},  {"far", 0x52000, 3, false},
            {"abs", 0x1234, SHNABS, false}, {"undef", 0, 0, false}, {"weak", 0, 0, true},
            {"_stacktop", 0x53000, 3, false}};
  return e;
}

// A relocation of the fixture and the records it must give: (page-map
// index, bytes) for each.
struct Rec {
  uint32_t page;
  Bytes bytes;
};
struct RelCase {
  const char *name;
  int sec;
  uint32_t at, type, sym;
  int32_t addend;
  std::vector<Rec> recs;
};

inline const std::vector<RelCase> &relcases() {
  static const std::vector<RelCase> cases = {
      {"R_386_32 into another object", TEXT, 0x10100, R38632, SDATA, 0, {{0, {7, 0, 0x00, 0x01, 2, 0x10, 0}}}},
      {"R_386_32 below its object's start", TEXT, 0x10104, R38632, SDATA, -0x20,
       {{0, {7, 0x24, 0x04, 0x01, 2, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}}}},
      {"R_386_32 past its object's end", TEXT, 0x10108, R38632, SDATA, 0x13000 - 0x10 + 8,
       {{0, {7, 0x34, 0x08, 0x01, 2, 0x00, 0x30, 0x01, 0x00, 8, 0, 0, 0}}}},
      {"R_386_32 at its object's end", TEXT, 0x1010C, R38632, SDATA, 0x13000 - 0x10,
       {{0, {7, 0x10, 0x0C, 0x01, 2, 0x00, 0x30, 0x01, 0x00}}}},
      {"R_386_PC32 within an object", TEXT, 0x10200, R386PC32, SCODE, -4, {}},
      {"R_386_PC32 into another object", TEXT, 0x10300, R386PC32, SDATA, -4, {{0, {8, 0, 0x00, 0x03, 2, 0x10, 0}}}},
      {"R_386_PC32 to a weak undefined symbol", TEXT, 0x10400, R386PC32, SWEAK, -4, {}},
      {"R_386_NONE", TEXT, 0x10500, R386NONE, SCODE, 0, {}},
      {"R_386_32 across a page boundary", TEXT, 0x10FFE, R38632, SDATA, 8,
       {{0, {7, 0, 0xFE, 0x0F, 2, 0x18, 0}}, {1, {7, 0, 0xFE, 0xFF, 2, 0x18, 0}}}},
      {"R_386_32 ending at a page's end", TEXT, 0x11FFC, R38632, SCODE, 0, {{1, {7, 0, 0xFC, 0x0F, 1, 0x10, 0}}}},
      {"R_386_32 near the end of an object", TEXT, 0x120F0, R38632, SDATA, 0, {{2, {7, 0, 0xF0, 0, 2, 0x10, 0}}}},
      {"R_386_32 into its own object", DATA, 0x40020, R38632, SDATA, 4, {{3, {7, 0, 0x20, 0, 2, 0x14, 0}}}},
      {"R_386_PC32 from data into code", DATA, 0x40024, R386PC32, SCODE, -4, {{3, {8, 0, 0x24, 0, 1, 0x10, 0}}}},
      {"R_386_PC32 with an addend", DATA, 0x40028, R386PC32, SCODE, 8, {{3, {8, 0, 0x28, 0, 1, 0x1C, 0}}}},
      {"R_386_32 past 0xFFFF into its object", DATA, 0x40030, R38632, SFAR, 0,
       {{3, {7, 0x10, 0x30, 0, 2, 0x00, 0x20, 0x01, 0x00}}}},
      {"R_386_32 to an absolute symbol", DATA, 0x40040, R38632, SABS, 0, {}},
      {"R_386_32 to a weak undefined symbol", DATA, 0x40044, R38632, SWEAK, 0, {}},
      {"R_386_32 in an object's last page", DATA, 0x41000, R38632, SCODE, 0, {{4, {7, 0, 0, 0, 1, 0x10, 0}}}},
  };
  return cases;
}

inline void addcase(TElf &e, const RelCase &c) { addrel(e, c.sec, c.at, c.type, c.sym, c.addend); }

// The fixture with every relocation of the table.
inline TElf allrels() {
  TElf e = twoseg();
  for (const RelCase &c : relcases()) addcase(e, c);
  return e;
}
