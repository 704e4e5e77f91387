// The ELF to LE conversion, checked against the format field by field, on
// ELF images written here and on a program compiled and linked by the
// machine's g++ and ld.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>

#include "letest.h"
#include "testutil.h"

namespace {

uint32_t hdr(const Bytes &m, uint32_t f) { return rd32(m.data() + f); }
uint32_t obj(const Bytes &m, uint32_t o, uint32_t f) { return rd32(m.data() + hdr(m, LEOBJTAB) + o * LEOBJSIZE + f); }

// The records of page-map entry p.
Bytes records(const Bytes &m, uint32_t p) {
  const unsigned char *fpt = m.data() + hdr(m, LEFIXPAGES);
  const unsigned char *frt = m.data() + hdr(m, LEFIXRECS);
  return Bytes(frt + rd32(fpt + 4 * p), frt + rd32(fpt + 4 * p + 4));
}

TEST(Elf2le, HeaderTablesAndPages) {
  TElf e = allrels();
  Bytes m;
  ASSERT_EQ(convert(elfbytes(e), &m), "");
  uint32_t recbytes = 0;
  for (const RelCase &c : relcases())
    for (const Rec &r : c.recs) recbytes += (uint32_t)r.bytes.size();

  EXPECT_EQ(m[0], 'L');
  EXPECT_EQ(m[1], 'E');
  EXPECT_EQ(m[LEBORD], 0);
  EXPECT_EQ(m[LEWORD], 0);
  EXPECT_EQ(hdr(m, LELEVEL), 0u);
  EXPECT_EQ(rd16(m.data() + LECPU), LECPU386);
  EXPECT_EQ(hdr(m, LEMFLAGS), LEMNOEXTFIX);
  EXPECT_EQ(hdr(m, LENPAGES), 5u);
  EXPECT_EQ(hdr(m, LEEIPOBJ), 1u);
  EXPECT_EQ(hdr(m, LEEIP), 0x10u);
  EXPECT_EQ(hdr(m, LEESPOBJ), 2u);
  EXPECT_EQ(hdr(m, LEESP), 0x13000u);
  EXPECT_EQ(hdr(m, LEPAGESIZE), 4096u);
  EXPECT_EQ(hdr(m, LELASTPAGE), 0x100u);
  // Header, object table, page map, an empty resource table, the
  // resident names and entry table (one 0 byte each), the fixup page
  // table and records, then the pages.
  EXPECT_EQ(hdr(m, LEOBJTAB), LEHDRSIZE);
  EXPECT_EQ(hdr(m, LENOBJ), 2u);
  EXPECT_EQ(hdr(m, LEPAGEMAP), LEHDRSIZE + 2 * 24);
  EXPECT_EQ(hdr(m, LERSRCTAB), LEHDRSIZE + 2 * 24 + 5 * 4);
  EXPECT_EQ(hdr(m, LERESNAMES), LEHDRSIZE + 2 * 24 + 5 * 4);
  EXPECT_EQ(hdr(m, LEENTRYTAB), LEHDRSIZE + 2 * 24 + 5 * 4 + 1);
  uint32_t fpt = LEHDRSIZE + 2 * 24 + 5 * 4 + 2;
  EXPECT_EQ(hdr(m, LEFIXPAGES), fpt);
  EXPECT_EQ(hdr(m, LELDRSIZE), fpt - LEHDRSIZE);
  EXPECT_EQ(hdr(m, LEFIXRECS), fpt + 6 * 4);
  EXPECT_EQ(hdr(m, LEFIXSIZE), 6 * 4 + recbytes);
  uint32_t data = fpt + 6 * 4 + recbytes;
  EXPECT_EQ(hdr(m, LEIMPMOD), data);
  EXPECT_EQ(hdr(m, LEIMPPROC), data);
  EXPECT_EQ(hdr(m, LEDATAPAGES), data);
  EXPECT_EQ(hdr(m, LENPRELOAD), 5u);
  for (uint32_t f : {LERSRCTAB + 4, LEIMPMOD + 4, LENONRES, LEDEBUG}) EXPECT_EQ(hdr(m, f), 0u) << f;
  EXPECT_EQ(m[hdr(m, LERESNAMES)], 0);
  EXPECT_EQ(m[hdr(m, LEENTRYTAB)], 0);

  uint32_t want[2][5] = {{0x2100, 0x10000, LEOREAD | LEOEXEC | LEOBIG | LEOPRELOAD, 1, 3},
                         {0x13000, 0x40000, LEOREAD | LEOWRITE | LEOBIG | LEOPRELOAD, 4, 2}};
  uint32_t fields[5] = {LEOVSIZE, LEOBASE, LEOFLAGS, LEOFIRST, LEONPAGES};
  for (uint32_t o = 0; o < 2; o++)
    for (int f = 0; f < 5; f++) EXPECT_EQ(obj(m, o, fields[f]), want[o][f]) << "object " << o << " field " << f;

  // Page-map entry i names stored page i+1, a physical page; stored page
  // n lies at data + (n-1)*4096, the last one 0x100 bytes long.
  const unsigned char *pm = m.data() + hdr(m, LEPAGEMAP);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(Bytes(pm + 4 * i, pm + 4 * i + 4), (Bytes{0, 0, (unsigned char)(i + 1), 0}));
  ASSERT_EQ(m.size(), data + 4 * 4096 + 0x100);
  uint32_t pageseg[5] = {0, 0, 0, 1, 1}, pagek[5] = {0, 1, 2, 0, 1};
  for (uint32_t i = 0; i < 5; i++) {
    const Bytes &src = e.segs[pageseg[i]].bytes;
    Bytes page(i == 4 ? 0x100 : 4096, 0);
    for (uint32_t j = 0; j < page.size() && pagek[i] * 4096 + j < src.size(); j++) page[j] = src[pagek[i] * 4096 + j];
    EXPECT_EQ(Bytes(m.begin() + data + i * 4096, m.begin() + data + i * 4096 + page.size()), page) << "page " << i;
  }

  // The records of every page, in the order of the relocations.
  std::vector<Bytes> recs(5);
  for (const RelCase &c : relcases())
    for (const Rec &r : c.recs) recs[r.page].insert(recs[r.page].end(), r.bytes.begin(), r.bytes.end());
  for (uint32_t p = 0; p < 5; p++) EXPECT_EQ(records(m, p), recs[p]) << "page " << p;
}

TEST(Elf2le, EachRelocationKind) {
  for (const RelCase &c : relcases()) {
    TElf e = twoseg();
    addcase(e, c);
    Bytes m;
    ASSERT_EQ(convert(elfbytes(e), &m), "") << c.name;
    std::vector<Bytes> want(5);
    for (const Rec &r : c.recs) want[r.page] = r.bytes;
    for (uint32_t p = 0; p < 5; p++) EXPECT_EQ(records(m, p), want[p]) << c.name << ", page " << p;
  }
}

// Pages past the last nonzero byte are not stored unless a fixup needs
// them; a segment of bss alone stores none.
TEST(Elf2le, StoredPages) {
  struct Row {
    const char *name;
    uint32_t filesz, nonzero;  // file bytes, of which the first nonzero are not 0
    uint32_t fixat;            // offset of an R_386_32, or 0 for none
    uint32_t npages, lastpage;
  } rows[] = {
      {"all pages hold data", 0x3000, 0x3000, 0, 3, 0x1000},
      {"trailing zero pages", 0x3000, 0x800, 0, 1, 0x1000},
      {"a fixup in a zero page", 0x3000, 0x800, 0x2FFC, 3, 0x1000},
      {"a fixup crossing into a zero page", 0x3000, 0x800, 0x1FFE, 3, 0x1000},
      {"a short last page", 0x2010, 0x2010, 0, 3, 0x10},
      {"bss only", 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    TElf e;
    e.entry = 0x10000;
    Bytes b = pattern(r.filesz, 3);
    for (uint32_t i = r.nonzero; i < r.filesz; i++) b[i] = 0;
    e.segs = {{0x10000, 0x1000, PFR | PFX, pattern(0x1000, 1)}, {0x20000, 0x4000, PFR | PFW, b}};
    e.secs = {{".text", 0x10000, 0x1000, false}, {".data", 0x20000, r.filesz, false}};
    e.syms = {{"_stacktop", 0x24000, 2, false}};
    addrel(e, 0, 0x10100, R386PC32, 1, 0);  // no fixup, but a REL section
    if (r.fixat) addrel(e, 1, 0x20000 + r.fixat, R38632, 1, -0x24000);  // the place holds 0
    Bytes m;
    ASSERT_EQ(convert(elfbytes(e), &m), "") << r.name;
    EXPECT_EQ(obj(m, 1, LEOFIRST), 2u) << r.name;
    EXPECT_EQ(obj(m, 1, LEONPAGES), r.npages) << r.name;
    EXPECT_EQ(hdr(m, LENPAGES), 1 + r.npages) << r.name;
    EXPECT_EQ(hdr(m, LELASTPAGE), r.npages ? r.lastpage : 0x1000) << r.name;
  }
}

// An empty section where one segment ends and the next begins belongs to
// the one it begins; one past the last segment's end, to the one it ends.
TEST(Elf2le, EmptySectionsAtSegmentEnds) {
  TElf e;
  e.entry = 0x10000;
  e.segs = {{0x10000, 0x1000, PFR | PFX, pattern(0x1000, 1)}, {0x11000, 0x1000, PFR | PFW, pattern(0x1000, 2)}};
  e.secs = {{".text", 0x10000, 0x1000, false}, {".data", 0x11000, 0x1000, false},
            {".start", 0x11000, 0, false}, {".end", 0x12000, 0, false}};
  e.syms = {{"start", 0x11000, 3, false}, {"end", 0x12000, 4, false}, {"_stacktop", 0x12000, 4, false}};
  addrel(e, TEXT, 0x10100, R38632, 1, 0);
  addrel(e, TEXT, 0x10104, R38632, 2, 0);
  Bytes m;
  ASSERT_EQ(convert(elfbytes(e), &m), "");
  EXPECT_EQ(records(m, 0), (Bytes{7, 0, 0x00, 0x01, 2, 0, 0, 7, 0, 0x04, 0x01, 2, 0x00, 0x10}));
  EXPECT_EQ(hdr(m, LEESPOBJ), 2u);
  EXPECT_EQ(hdr(m, LEESP), 0x1000u);
}

// Object numbers over 255 take the 16-bit form.
TEST(Elf2le, ObjectNumbersOver255) {
  TElf e;
  e.entry = 0x100000;
  for (uint32_t i = 0; i < 300; i++) {
    uint32_t a = 0x100000 + i * 0x1000;
    e.segs.push_back({a, 0x1000, PFR | PFW | (i == 0 ? PFX : 0), pattern(0x10, i)});
    e.secs.push_back({".s" + std::to_string(i), a, 0x10, false});
  }
  e.syms = {{"last", 0x100000 + 299 * 0x1000 + 4, 300, false}, {"_stacktop", 0x100000 + 0x1000, 1, false}};
  addrel(e, 0, 0x100008, R38632, 1, 0);
  Bytes m;
  ASSERT_EQ(convert(elfbytes(e), &m), "");
  EXPECT_EQ(hdr(m, LENOBJ), 300u);
  EXPECT_EQ(records(m, 0), (Bytes{7, LETOBJ16, 8, 0, 0x2C, 0x01, 4, 0}));
  uint32_t span;
  EXPECT_STREQ(lehead(m.data(), 0, (uint32_t)m.size(), &span), "too many LE objects");
}

TEST(Elf2le, Refusals) {
  struct Row {
    const char *name;
    std::function<void(TElf &)> change;
    std::string want;
  } rows[] = {
      {"undefined symbol", [](TElf &e) { addrel(e, TEXT, 0x10400, R38632, SUNDEF, 0); },
       "R_386_32 at 0x00010400 in .text: undefined symbol 'undef'"},
      {"undefined symbol, relative", [](TElf &e) { addrel(e, DATA, 0x40050, R386PC32, SUNDEF, -4); },
       "R_386_PC32 at 0x00040050 in .data: undefined symbol 'undef'"},
      {"unsupported type", [](TElf &e) { addrel(e, TEXT, 0x10400, 3, SDATA, 0); },
       "R_386_GOT32 at 0x00010400 in .text: relocation type not supported"},
      {"unknown type", [](TElf &e) { addrel(e, TEXT, 0x10400, 200, SDATA, 0); },
       "relocation type 200 at 0x00010400 in .text: relocation type not supported"},
      {"relative reference to an absolute symbol", [](TElf &e) { addrel(e, TEXT, 0x10400, R386PC32, SABS, -4); },
       "R_386_PC32 at 0x00010400 in .text: relative reference to absolute symbol 'abs'"},
      {"place past its section", [](TElf &e) { e.rels.push_back({TEXT, 0x120FE, R38632, SDATA}); },
       "R_386_32 at 0x000120fe in .text: outside the section's bytes"},
      {"place in bss", [](TElf &e) { e.rels.push_back({BSS, 0x41200, R38632, SDATA}); },
       "R_386_32 at 0x00041200 in .bss: outside the section's bytes"},
      {"symbol in no segment",
       [](TElf &e) {
         e.secs.push_back({".comment", 0, 0x10, false});
         e.syms.push_back({"note", 0, 4, false});
         addrel(e, TEXT, 0x10400, R38632, 8, 0);
       },
       "R_386_32 at 0x00010400 in .text: symbol 'note' is in no loaded segment"},
      {"no relocation sections", [](TElf &e) { e.keeprels = false; }, "linked without --emit-relocs"},
      {"no stack top", [](TElf &e) { e.syms[SSTACK - 1].name = "_stacktip"; }, "no symbol _stacktop"},
      {"stack top undefined", [](TElf &e) { e.syms[SSTACK - 1].shndx = 0; }, "no symbol _stacktop"},
      {"stack top outside", [](TElf &e) { e.syms[SSTACK - 1] = {"_stacktop", 0x90000, SHNABS, false}; },
       "_stacktop 0x00090000 outside the loaded segments"},
      {"entry in data", [](TElf &e) { e.entry = 0x40010; },
       "entry point 0x00040010 in a segment that is not executable"},
      {"stack top in code", [](TElf &e) { e.syms[SSTACK - 1] = {"_stacktop", 0x11000, 1, false}; },
       "_stacktop 0x00011000 in a segment that is not writable"},
      {"entry outside", [](TElf &e) { e.entry = 0x12100; }, "entry point 0x00012100 outside the loaded segments"},
      {"not i386", [](TElf &e) { e.machine = 62; }, "not an i386 ELF executable"},
      {"no segments", [](TElf &e) { e.segs.clear(); }, "no loadable segment"},
  };
  for (const Row &r : rows) {
    TElf e = allrels();
    r.change(e);
    Bytes m;
    EXPECT_EQ(convert(elfbytes(e), &m), r.want) << r.name;
  }
}

// A stack top that leaves less than LEMINSTACK bytes of its segment below
// it is refused; one that leaves that much gives a module that loads.
// Position-independent code: calls through the PLT are calls, the GOT's
// address is a relative reference to it, and an offset from the GOT needs
// nothing while its symbol lies in the GOT's segment; across segments no
// record can say it.
TEST(Elf2le, PositionIndependentReferences) {
  constexpr uint32_t PLT32 = 4, GOTOFF = 9, GOTPC = 10, SGOT = SSTACK + 1;
  struct Row {
    const char *name;
    int sec;
    uint32_t at, type, sym;
    Bytes rec;  // of page 0, or the refusal's text when err
    const char *err;
  } rows[] = {
      {"call through the PLT", TEXT, 0x10200, PLT32, SCODE, {}, nullptr},
      {"offset from the GOT, in its segment", TEXT, 0x10204, GOTOFF, SDATA, {}, nullptr},
      {"the GOT's address from another segment", TEXT, 0x10208, GOTPC, SGOT, {8, 0, 0x08, 0x02, 2, 0, 0}, nullptr},
      {"offset from the GOT to another segment", TEXT, 0x1020C, GOTOFF, SCODE, {},
       "R_386_GOTOFF at 0x0001020c in .text: symbol 'code' lies outside the GOT's segment"},
      {"offset from the GOT to an absolute symbol", TEXT, 0x10210, GOTOFF, SABS, {},
       "R_386_GOTOFF at 0x00010210 in .text: symbol 'abs' lies outside the GOT's segment"},
  };
  for (bool got : {true, false}) {
    for (const Row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + (got ? "" : ", no GOT"));
      TElf e = twoseg();
      e.syms.push_back({got ? "_GLOBAL_OFFSET_TABLE_" : "_global_offset_table_", 0x40000, 2, false});
      e.rels.push_back({r.sec, r.at, r.type, r.sym});
      if (r.type == GOTPC) setword(e, r.at, 0x40000 - 4 - r.at);  // the GOT itself
      Bytes m;
      std::string err = convert(elfbytes(e), &m);
      if (!got && r.type == GOTOFF) {
        char want[96];
        snprintf(want, sizeof want, "R_386_GOTOFF at 0x%08x in .text: no symbol _GLOBAL_OFFSET_TABLE_", r.at);
        EXPECT_EQ(err, want);
      } else if (r.err) {
        EXPECT_EQ(err, r.err);
      } else {
        ASSERT_EQ(err, "");
        EXPECT_EQ(records(m, 0), r.rec);
      }
    }
  }
}

TEST(Elf2le, StackTopAboveItsSegmentsStart) {
  for (uint32_t off : {0u, LEMINSTACK - 1, LEMINSTACK}) {
    TElf e = allrels();
    e.syms[SSTACK - 1].value = 0x40000 + off;
    Bytes m;
    std::string why = convert(elfbytes(e), &m);
    if (off < LEMINSTACK) {
      char want[80];
      snprintf(want, sizeof want, "_stacktop 0x%08x: less than 68 bytes of its segment below it", 0x40000 + off);
      EXPECT_EQ(why, want) << off;
      continue;
    }
    ASSERT_EQ(why, "") << off;
    EXPECT_EQ(hdr(m, LEESP), off);
    Loaded l;
    EXPECT_EQ(load(m, 0, {0x10000, 0x40000}, &l), "");
  }
}

// Every prefix of a good image is refused, without a read past its end.
TEST(Elf2le, EveryCutIsRefused) {
  Bytes elf = elfbytes(allrels());
  for (size_t n = 0; n < elf.size(); n++) {
    Bytes m;
    EXPECT_NE(convert(Bytes(elf.begin(), elf.begin() + n), &m), "") << n;
  }
}

TEST(Elf2le, OutOfMemory) {
  Bytes elf = elfbytes(allrels()), m;
  long n = 1;
  for (;; n++) {
    pfailalloc(n);
    std::string why = convert(elf, &m);
    pfailalloc(0);
    if (why.empty()) break;
    EXPECT_EQ(why, "out of memory") << n;
  }
  EXPECT_GT(n, 1);
}

// ------------------------------------------------------ a compiled program

struct Image {
  std::vector<TSeg> segs;  // vaddr, memsz, the file bytes
};

// The PT_LOAD segments of an ELF file.
Image segments(const Bytes &elf) {
  Image im;
  for (uint32_t i = 0; i < rd16(elf.data() + 44); i++) {
    const unsigned char *p = elf.data() + rd32(elf.data() + 28) + 32 * i;
    if (rd32(p) != 1) continue;
    const unsigned char *b = elf.data() + rd32(p + 4);
    im.segs.push_back({rd32(p + 8), rd32(p + 20), rd32(p + 24), Bytes(b, b + rd32(p + 16))});
  }
  return im;
}

const char progA[] = R"(
extern "C" int farcall(int);
extern int table[];
extern char big[];
int counter = 3;
int *ptrs[] = {&counter, table + 1, table - 1};
char *bigend = big + 70000;
static const char msg[] = "hello";
const char *msgp = msg;
extern "C" int (*fp)(int);
extern "C" int start() {
  counter += farcall(counter) + table[counter & 3] + table[counter - 1];
  return *ptrs[1] + msgp[1] + fp(2) + *bigend;
}
)";
const char progB[] = R"(
int table[4] = {1, 2, 3, 4};
char big[70004];
extern "C" __attribute__((section(".far"))) int farcall(int x) { return x * 2 + table[x & 3]; }
extern "C" int (*fp)(int) = farcall;
)";
// Three segments: code, far code, data; their addresses come from the
// command line.
const char script[] = R"(
PHDRS { text PT_LOAD; far PT_LOAD; data PT_LOAD; }
ENTRY(start)
SECTIONS {
  .far FARBASE : { *(.far) } :far
  .text TEXTBASE : { *(.text .text.*) } :text
  .eh_frame : { *(.eh_frame) } :text
  .data DATABASE : { *(.data .data.* .rodata .rodata.*) } :data
  .bss : { *(.bss .bss.* COMMON) . = ALIGN(16); . += 0x1000; _stacktop = .; } :data
  /DISCARD/ : { *(.comment) *(.note.*) }
}
)";

int sh(const std::string &cmd) { return system((cmd + " > log 2>&1").c_str()); }

// The same objects linked at two sets of addresses: the module converted
// from the first, loaded at the second's addresses, must hold exactly the
// second's bytes; loaded at the first's, the first's.
TEST(Elf2le, CompiledProgramAtOtherBases) {
  TempDir dir;
  writefile("a.cpp", progA);
  writefile("b.cpp", progB);
  writefile("prog.ld", script);
  if (sh("g++ -m32 -march=i386 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -fcf-protection=none -O2 "
         "-c a.cpp b.cpp") != 0)
    GTEST_SKIP() << "g++ cannot make 32-bit objects here: " << readfile("log");
  uint32_t at[2][3] = {{0x10000, 0x30000, 0x50000}, {0x200000, 0x101000, 0x180000}};
  const char *names[2] = {"one.elf", "two.elf"};
  for (int k = 0; k < 2; k++) {
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "ld -m elf_i386 -q --no-warn-rwx-segments -T prog.ld --defsym TEXTBASE=0x%x --defsym FARBASE=0x%x "
             "--defsym DATABASE=0x%x -o %s a.o b.o",
             at[k][0], at[k][1], at[k][2], names[k]);
    ASSERT_EQ(sh(cmd), 0) << readfile("log");
  }
  Bytes one, two;
  {
    std::string s = readfile("one.elf");
    one.assign(s.begin(), s.end());
    s = readfile("two.elf");
    two.assign(s.begin(), s.end());
  }
  Bytes m1, m2;
  ASSERT_EQ(convert(one, &m1), "");
  ASSERT_EQ(convert(two, &m2), "");
  for (uint32_t f : {LEEIPOBJ, LEEIP, LEESPOBJ, LEESP}) EXPECT_EQ(hdr(m1, f), hdr(m2, f)) << f;
  EXPECT_GT(hdr(m1, LEFIXSIZE), 4 * (hdr(m1, LENPAGES) + 1)) << "no fixups at all";

  for (int k = 0; k < 2; k++) {
    Image im = segments(k ? two : one);
    ASSERT_EQ(im.segs.size(), 3u);
    std::vector<uint32_t> bases;
    for (const TSeg &s : im.segs) bases.push_back(s.vaddr);
    Loaded l;
    ASSERT_EQ(load(m1, 0, bases, &l), "") << k;
    for (size_t i = 0; i < 3; i++) {
      Bytes want = im.segs[i].bytes;
      want.resize(lememsize(im.segs[i].memsz), 0);
      EXPECT_EQ(l.object(i), want) << "link " << k << ", object " << i + 1;
    }
  }
}

}  // namespace
