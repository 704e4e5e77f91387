// The module check, page lookup, fixup applier and binding of le.cpp, on
// the module converted from the fixture of letest.h: loaded at any bases
// it gives back the ELF's bytes, each relocated word moved by its deltas;
// each kind of damage is refused with its reason.
#include <gtest/gtest.h>

#include <functional>

#include "letest.h"

namespace {

Bytes module() {
  Bytes m;
  EXPECT_EQ(convert(elfbytes(allrels()), &m), "");
  return m;
}

// What each object's memory must hold at the given bases, from the ELF's
// own relocations: its file bytes, zeros after them, and each relocated
// word moved by the target's delta (R_386_32) or by the target's delta
// less the place's (R_386_PC32).
std::vector<Bytes> expected(const TElf &e, const std::vector<uint32_t> &bases) {
  auto segi = [&e](uint32_t addr) {
    size_t i = 0;
    while (addr < e.segs[i].vaddr || addr > e.segs[i].vaddr + e.segs[i].memsz) i++;
    return i;
  };
  std::vector<Bytes> want;
  for (const TSeg &s : e.segs) {
    want.push_back(s.bytes);
    want.back().resize(lememsize(s.memsz), 0);
  }
  for (const TRel &r : e.rels) {
    const TSym &s = e.syms[r.sym - 1];
    if ((r.type != R38632 && r.type != R386PC32) || s.shndx == 0 || s.shndx == SHNABS) continue;
    size_t g = segi(e.secs[s.shndx - 1].addr), p = segi(r.at);
    uint32_t dg = bases[g] - e.segs[g].vaddr, dp = bases[p] - e.segs[p].vaddr;
    unsigned char *w = want[p].data() + (r.at - e.segs[p].vaddr);
    wr32(w, rd32(w) + (r.type == R38632 ? dg : dg - dp));
  }
  return want;
}

TEST(Le, LoadsAtAnyBases) {
  TElf e = allrels();
  Bytes m = module();
  std::vector<std::vector<uint32_t>> rows = {
      {0x10000, 0x40000},     // the link's own: the ELF's bytes exactly
      {0x500000, 0x300000},   // both moved, data below code
      {0x40000, 0x10000},     // swapped
      {0xFFFF0000, 0x1000},   // addresses that wrap around 4 GiB
  };
  for (const auto &bases : rows) {
    Loaded l;
    ASSERT_EQ(load(m, 0, bases, &l), "") << bases[0];
    std::vector<Bytes> want = expected(e, bases);
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(l.object(i), want[i]) << bases[0] << ", object " << i + 1;
  }
  std::vector<Bytes> same = expected(e, rows[0]);
  EXPECT_EQ(Bytes(same[0].begin(), same[0].begin() + 0x2100), e.segs[0].bytes);
}

uint32_t hdr(const Bytes &m, uint32_t f) { return rd32(m.data() + f); }
uint32_t recat(const Bytes &m, uint32_t p) { return hdr(m, LEFIXRECS) + rd32(m.data() + hdr(m, LEFIXPAGES) + 4 * p); }

// A fixup across a page boundary is two records; each writes the bytes in
// its own page. Here the second page's record names the other object, so
// the word's low half comes from one target (0x40010) and its high half
// from the other (0x10020).
TEST(Le, EachRecordWritesItsOwnPage) {
  TElf e = twoseg();
  addrel(e, TEXT, 0x10FFE, R38632, SDATA, 0);
  Bytes m;
  ASSERT_EQ(convert(elfbytes(e), &m), "");
  ASSERT_EQ(Bytes(m.begin() + recat(m, 1), m.begin() + recat(m, 1) + 7), (Bytes{7, 0, 0xFE, 0xFF, 2, 0x10, 0}));
  m[recat(m, 1) + 4] = 1;     // object 1
  m[recat(m, 1) + 5] = 0x20;  // offset 0x20
  Loaded l;
  ASSERT_EQ(load(m, 0, {0x10000, 0x40000}, &l), "");
  EXPECT_EQ(rd32(l.mem[0] + 0xFFE), 0x00010000u | (0x40010u & 0xFFFF));
}
void sethdr(Bytes &m, uint32_t f, uint32_t v) { wr32(m.data() + f, v); }
uint32_t obj(const Bytes &m, uint32_t o, uint32_t f) { return rd32(m.data() + hdr(m, LEOBJTAB) + o * LEOBJSIZE + f); }
void setobj(Bytes &m, uint32_t o, uint32_t f, uint32_t v) { wr32(m.data() + hdr(m, LEOBJTAB) + o * LEOBJSIZE + f, v); }
unsigned char *pmentry(Bytes &m, uint32_t i) { return m.data() + hdr(m, LEPAGEMAP) + i * LEPMSIZE; }
unsigned char *fpt(Bytes &m, uint32_t i) { return m.data() + hdr(m, LEFIXPAGES) + 4 * i; }
// The first record of page-map entry p.
unsigned char *rec(Bytes &m, uint32_t p) { return m.data() + hdr(m, LEFIXRECS) + rd32(fpt(m, p)); }

// The applier alone on a module: exact memory for each object, the
// link's bases.
std::string fixonly(const Bytes &m) {
  uint32_t span;
  const char *why = lehead(m.data(), 0, (uint32_t)m.size(), &span);
  if (why) return why;
  Loaded l;
  std::vector<uint32_t> bases;
  for (uint32_t o = 0; o < rd32(m.data() + LENOBJ); o++) {
    const unsigned char *e = m.data() + hdr(m, LEOBJTAB) + o * LEOBJSIZE;
    l.add(lememsize(rd32(e + LEOVSIZE)));
    bases.push_back(rd32(e + LEOBASE));
  }
  why = lefixup(m.data(), span, bases.data(), l.mem.data());
  return why ? why : "";
}

TEST(Le, DamagedModules) {
  const std::string hdrbad = "damaged LE header", objbad = "damaged object table", fixbad = "damaged fixup table",
                    cut = "module cut off";
  struct Row {
    const char *name;
    std::function<void(Bytes &, uint32_t &)> change;  // the file and the header's offset in it
    std::string want;
    bool fixup;  // the applier alone refuses it too
  } rows[] = {
      {"signature", [](Bytes &m, uint32_t &) { m[1] = 'X'; }, "not an LE module", false},
      {"header past the file's end", [](Bytes &m, uint32_t &at) { at = (uint32_t)m.size() - 0x10; },
       "not an LE module", false},
      {"byte order", [](Bytes &m, uint32_t &) { m[LEBORD] = 1; }, hdrbad, false},
      {"word order", [](Bytes &m, uint32_t &) { m[LEWORD] = 1; }, hdrbad, false},
      {"format level", [](Bytes &m, uint32_t &) { sethdr(m, LELEVEL, 1); }, hdrbad, false},
      {"CPU 80286", [](Bytes &m, uint32_t &) { wr16(m.data() + LECPU, 1); }, hdrbad, false},
      {"page size", [](Bytes &m, uint32_t &) { sethdr(m, LEPAGESIZE, 512); }, hdrbad, false},
      {"a library", [](Bytes &m, uint32_t &) { sethdr(m, LEMFLAGS, LEMLIBRARY); }, "not an LE program", false},
      {"internal fixups removed", [](Bytes &m, uint32_t &) { sethdr(m, LEMFLAGS, LEMNOINTFIX); },
       "not an LE program", false},
      {"an imported module", [](Bytes &m, uint32_t &) { sethdr(m, LEIMPMOD + 4, 1); }, "imports other modules",
       false},
      {"no objects", [](Bytes &m, uint32_t &) { sethdr(m, LENOBJ, 0); }, hdrbad, false},
      {"too many objects", [](Bytes &m, uint32_t &) { sethdr(m, LENOBJ, LEMAXOBJ + 1); }, "too many LE objects",
       false},
      {"object table inside the header", [](Bytes &m, uint32_t &) { sethdr(m, LEOBJTAB, 0x40); }, hdrbad, false},
      {"loader section into the fixup section",
       [](Bytes &m, uint32_t &) { sethdr(m, LELDRSIZE, hdr(m, LELDRSIZE) + 1); }, hdrbad, false},
      {"fixup section past the file's end", [](Bytes &m, uint32_t &) { sethdr(m, LEFIXSIZE, (uint32_t)m.size()); },
       cut, false},
      {"page map outside the loader section", [](Bytes &m, uint32_t &) { sethdr(m, LEPAGEMAP, hdr(m, LEFIXPAGES)); },
       hdrbad, false},
      {"page map over the object table", [](Bytes &m, uint32_t &) { sethdr(m, LEPAGEMAP, hdr(m, LEOBJTAB)); },
       hdrbad, false},
      {"record table over the page table", [](Bytes &m, uint32_t &) { sethdr(m, LEFIXRECS, hdr(m, LEFIXPAGES)); },
       hdrbad, false},
      {"entry at its object's end", [](Bytes &m, uint32_t &) { sethdr(m, LEEIP, 0x2100); }, hdrbad, false},
      {"entry object 0", [](Bytes &m, uint32_t &) { sethdr(m, LEEIPOBJ, 0); }, hdrbad, false},
      {"entry in the data object", [](Bytes &m, uint32_t &) { sethdr(m, LEEIPOBJ, 2); }, hdrbad, false},
      {"entry object not executable",
       [](Bytes &m, uint32_t &) { setobj(m, 0, LEOFLAGS, obj(m, 0, LEOFLAGS) & ~LEOEXEC); }, hdrbad, false},
      {"stack in the code object",
       [](Bytes &m, uint32_t &) {
         sethdr(m, LEESPOBJ, 1);
         sethdr(m, LEESP, 0x1000);
       },
       hdrbad, false},
      {"stack object not writable",
       [](Bytes &m, uint32_t &) { setobj(m, 1, LEOFLAGS, obj(m, 1, LEOFLAGS) & ~LEOWRITE); }, hdrbad, false},
      {"stack object past the last", [](Bytes &m, uint32_t &) { sethdr(m, LEESPOBJ, 3); }, hdrbad, false},
      {"stack past its object's end", [](Bytes &m, uint32_t &) { sethdr(m, LEESP, 0x13001); }, hdrbad, false},
      {"stack at its object's start", [](Bytes &m, uint32_t &) { sethdr(m, LEESP, 0); }, hdrbad, false},
      {"stack too near its object's start", [](Bytes &m, uint32_t &) { sethdr(m, LEESP, LEMINSTACK - 1); }, hdrbad,
       false},
      {"data pages over the tables", [](Bytes &m, uint32_t &) { sethdr(m, LEDATAPAGES, hdr(m, LEFIXRECS)); }, hdrbad,
       false},
      {"last page empty", [](Bytes &m, uint32_t &) { sethdr(m, LELASTPAGE, 0); }, hdrbad, false},
      {"last page over a page", [](Bytes &m, uint32_t &) { sethdr(m, LELASTPAGE, 4097); }, hdrbad, false},
      {"data pages cut off", [](Bytes &m, uint32_t &) { m.pop_back(); }, cut, false},
      {"tables cut off", [](Bytes &m, uint32_t &) { m.resize(hdr(m, LEFIXRECS)); }, cut, false},
      {"object smaller than its pages", [](Bytes &m, uint32_t &) { setobj(m, 0, LEOVSIZE, 0x2000); }, objbad, false},
      {"object over the memory limit", [](Bytes &m, uint32_t &) { setobj(m, 1, LEOVSIZE, LEMAXMEM + 1); }, objbad,
       false},
      {"objects over the limit together", [](Bytes &m, uint32_t &) { setobj(m, 0, LEOVSIZE, LEMAXMEM - 0x1000); },
       objbad, false},
      {"pages out of object order", [](Bytes &m, uint32_t &) { setobj(m, 1, LEOFIRST, 1); }, objbad, false},
      {"a page of no object", [](Bytes &m, uint32_t &) { setobj(m, 1, LEONPAGES, 1); }, objbad, false},
      {"page number 0", [](Bytes &m, uint32_t &) { pmentry(m, 2)[2] = 0; }, objbad, false},
      {"page number past the last", [](Bytes &m, uint32_t &) { pmentry(m, 2)[1] = 1; }, objbad, false},
      {"iterated page", [](Bytes &m, uint32_t &) { pmentry(m, 2)[LEPMFLAGS] = 1; }, objbad, false},
      {"page table going back", [](Bytes &m, uint32_t &) { wr32(fpt(m, 1), 0xFFFFFFFF); }, fixbad, true},
      {"records past the fixup section", [](Bytes &m, uint32_t &) { wr32(fpt(m, 5), rd32(fpt(m, 5)) + 1); }, fixbad,
       true},
      {"record cut at its page's end", [](Bytes &m, uint32_t &) { wr32(fpt(m, 5), rd32(fpt(m, 5)) - 1); }, fixbad,
       true},
      {"16-bit offset source", [](Bytes &m, uint32_t &) { rec(m, 0)[0] = 5; }, fixbad, true},
      {"source list", [](Bytes &m, uint32_t &) { rec(m, 0)[0] |= 0x20; }, fixbad, true},
      {"16-bit additive", [](Bytes &m, uint32_t &) { rec(m, 0)[1] |= LETADD; }, fixbad, true},
      {"imported by ordinal", [](Bytes &m, uint32_t &) { rec(m, 0)[1] |= 1; }, fixbad, true},
      {"target object 0", [](Bytes &m, uint32_t &) { rec(m, 0)[4] = 0; }, fixbad, true},
      {"target object past the last", [](Bytes &m, uint32_t &) { rec(m, 0)[4] = 3; }, fixbad, true},
      {"source before its object", [](Bytes &m, uint32_t &) { wr16(rec(m, 0) + 2, 0xFFFE); }, fixbad, true},
      {"source past its page", [](Bytes &m, uint32_t &) { wr16(rec(m, 0) + 2, 0x1000); }, fixbad, true},
      {"target offset FFFFh in a smaller object",
       [](Bytes &m, uint32_t &) {
         rec(m, 0)[4] = 1;
         wr16(rec(m, 0) + 5, 0xFFFF);
       },
       fixbad, true},
      {"target one past its object's end",
       [](Bytes &m, uint32_t &) {
         rec(m, 0)[4] = 1;
         wr16(rec(m, 0) + 5, 0x2101);
       },
       fixbad, true},
      {"32-bit additive flag alone", [](Bytes &m, uint32_t &) { rec(m, 0)[1] |= LETADD32; }, fixbad, true},
      {"source past its object's end", [](Bytes &m, uint32_t &) { wr16(rec(m, 2) + 2, 0xFE); }, fixbad, true},
  };
  const Bytes good = module();
  std::vector<uint32_t> bases = {0x10000, 0x40000};
  Loaded ok;
  ASSERT_EQ(load(good, 0, bases, &ok), "");
  for (const Row &r : rows) {
    Bytes m = good;
    uint32_t at = 0;
    r.change(m, at);
    Loaded l;
    EXPECT_EQ(load(m, at, bases, &l), r.want) << r.name;
    if (r.fixup) {
      EXPECT_EQ(fixonly(m), r.want) << r.name << ", the applier alone";
    }
  }
}

// The header and the two sections that the loader holds in memory take at
// most LEMAXMEM bytes, even in a file large enough for more (lehead reads
// the header alone).
TEST(Le, TablesAtMostTheMemoryLimit) {
  Bytes m = module();
  uint32_t span = 0, fpt = hdr(m, LEFIXPAGES);
  sethdr(m, LEFIXSIZE, LEMAXMEM - fpt);
  EXPECT_EQ(lehead(m.data(), 0x1000, 0xFFFFFFFF, &span), nullptr);
  EXPECT_EQ(span, LEMAXMEM);
  sethdr(m, LEFIXSIZE, LEMAXMEM - fpt + 1);
  EXPECT_STREQ(lehead(m.data(), 0x1000, 0xFFFFFFFF, &span), "damaged LE header");
  sethdr(m, LEFIXSIZE, 0xFFFFFFFF - fpt - 0x1000);
  EXPECT_STREQ(lehead(m.data(), 0x1000, 0xFFFFFFFF, &span), "damaged LE header");
}

// Fields that the loader does not rely on, or that leave the program
// inside its memory however they are set, load the module unchanged:
// the relocation base addresses (the loader chooses the bases), and a
// stack that leaves just LEMINSTACK bytes below it.
TEST(Le, HarmlessValuesAreAccepted) {
  struct Row {
    const char *name;
    std::function<void(Bytes &)> change;
  } rows[] = {
      {"object bases near 4 GiB",
       [](Bytes &m) {
         setobj(m, 0, LEOBASE, 0xFFFFD000);
         setobj(m, 1, LEOBASE, 0xFFFFF000);
       }},
      {"overlapping object bases", [](Bytes &m) { setobj(m, 1, LEOBASE, 0x10000); }},
      {"stack LEMINSTACK bytes above its object's start", [](Bytes &m) { sethdr(m, LEESP, LEMINSTACK); }},
  };
  const Bytes good = module();
  std::vector<uint32_t> bases = {0x10000, 0x40000};
  Loaded ok;
  ASSERT_EQ(load(good, 0, bases, &ok), "");
  EXPECT_EQ(hdr(good, LEESP), obj(good, 1, LEOVSIZE)) << "the stack at its object's end";
  for (const Row &r : rows) {
    Bytes m = good;
    r.change(m);
    Loaded l;
    ASSERT_EQ(load(m, 0, bases, &l), "") << r.name;
    for (size_t i = 0; i < 2; i++) EXPECT_EQ(l.object(i), ok.object(i)) << r.name << ", object " << i + 1;
  }
}

TEST(Le, BoundBehindALauncher) {
  const uint32_t at = 0x1234;
  Bytes m = module(), file(at, 'M');
  file.insert(file.end(), m.begin(), m.end());
  std::vector<uint32_t> bases = {0x10000, 0x40000};
  Loaded alone, bound;
  ASSERT_EQ(load(m, 0, bases, &alone), "");
  EXPECT_EQ(load(file, at, bases, &bound), "damaged LE header") << "not moved yet";
  ASSERT_EQ(lebind(file.data() + at, at), nullptr);
  EXPECT_EQ(rd32(file.data() + at + LEDATAPAGES), rd32(m.data() + LEDATAPAGES) + at);
  Loaded moved;
  ASSERT_EQ(load(file, at, bases, &moved), "");
  for (size_t i = 0; i < 2; i++) EXPECT_EQ(moved.object(i), alone.object(i));

  Bytes h = m;
  wr32(h.data() + LENONRES, 0x100);
  ASSERT_EQ(lebind(h.data(), at), nullptr);
  EXPECT_EQ(rd32(h.data() + LENONRES), 0x100 + at);
  EXPECT_EQ(rd32(h.data() + LEDEBUG), 0u) << "absent stays absent";
  wr32(h.data() + LEDATAPAGES, 0xFFFFF000);
  Bytes before = h;
  EXPECT_STREQ(lebind(h.data(), 0x1000), "module too large");
  EXPECT_EQ(h, before);
  h[0] = 'M';
  EXPECT_STREQ(lebind(h.data(), 0x10), "not an LE module");
}

}  // namespace
