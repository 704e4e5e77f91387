// The extender's logic on the fake machine (machine.h): the loader's steps
// and its refusals, the pool of the program's memory in each of the three
// sources, the INT 21h and INT 31h services with their pointer checks, and
// the extender as a DPMI host's client. Each run ends as on DOS, and gives
// back all it took.
#include <gtest/gtest.h>

#include <algorithm>

#include "../launcher/letest.h"
#include "machine.h"

extern "C" [[noreturn]] void xmain();

namespace {

const char PROG[] = "C:\\PROG.EXE";

// The test module behind an MZ header of 64 bytes, bound there.
Bytes exe() {
  Bytes mod;
  if (!convert(elfbytes(allrels()), &mod).empty()) abort();
  Bytes f(64, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, 64);
  f.insert(f.end(), mod.begin(), mod.end());
  if (lebind(f.data() + 64, 64)) abort();
  return f;
}

void settail(const std::string &t) {
  u8 *psp = at(lin(PSPSEG, 0));
  psp[0x80] = (u8)t.size();
  memcpy(psp + 0x81, t.data(), t.size());
  psp[0x81 + t.size()] = '\r';
}

// A fresh machine of the mode with the program stored and named; gives the
// result of the extender's start.
int start(Mode mode, const std::string &tail = std::string(" ") + PROG + " one \"two\"") {
  fresh(mode, 3000);
  m.files[PROG].data = exe();
  settail(tail);
  return xrun(xmain);
}

Frame regs(u32 eax, u32 ebx = 0, u32 ecx = 0, u32 edx = 0, u32 esi = 0, u32 edi = 0) {
  Frame f = {};
  f.eax = eax;
  f.ebx = ebx;
  f.ecx = ecx;
  f.edx = edx;
  f.esi = esi;
  f.edi = edi;
  f.cs = SFLATCODE;
  f.eflags = FIF;
  return f;
}

bool cf(const Frame &f) { return f.eflags & FCARRY; }

// Ends the program with INT 21h function 4Ch; gives what it left taken.
std::string finish() {
  Frame f = regs(0x4C07);
  EXPECT_EQ(xint(&f, 0x21), 1);
  EXPECT_EQ(m.status, 7);
  if (m.mode == MDPMI) {
    EXPECT_TRUE(m.hostended);
  }
  return leftover();
}

// The extender's own switches and memory sources, then a DPMI host's.
const Mode modes[] = {MRAW, MXMS, MVCPI, MDPMI};
const char *const modename[] = {"raw", "XMS", "VCPI", "DPMI"};

TEST(Loader, LoadsFixesAndStartsTheModuleInEachMode) {
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(modename[k]);
    ASSERT_EQ(start(modes[k]), 1);
    ASSERT_TRUE(m.entered) << m.err;
    EXPECT_EQ(m.err, "");
    // Every object as the host's loader makes it for the same bases.
    Bytes file = exe();
    std::vector<u32> bases(objbase, objbase + nobjs);
    Loaded l;
    ASSERT_EQ(load(file, 64, bases, &l), "");
    for (u32 i = 0; i < nobjs; i++)
      EXPECT_TRUE(memcmp(at(objbase[i]), l.mem[i], l.size[i]) == 0) << "object " << i;
    EXPECT_EQ(m.eip, objbase[0] + 0x10);
    EXPECT_EQ(m.esp, objbase[1] + 0x13000);
    EXPECT_GE(objbase[0], MEG);
    // The program's tail is what followed FILE; its environment names FILE.
    const u8 *psp = at(lin(PSPSEG, 0));
    EXPECT_EQ(std::string((const char *)psp + 0x81, psp[0x80]), " one \"two\"");
    EXPECT_EQ(psp[0x81 + psp[0x80]], '\r');
    u16 env = (u16)(psp[0x2C] | psp[0x2D] << 8);
    const char *e = (const char *)at(lin(env, 0));
    size_t n = 0;
    while (e[n] || e[n + 1]) n++;
    EXPECT_EQ(std::string(e, n), std::string("PATH=C:\\\0COMSPEC=C:\\COMMAND.COM", 31));
    EXPECT_EQ(e[n + 2], 1);
    EXPECT_STREQ(e + n + 4, PROG);
    if (modes[k] == MVCPI) {
      // The page directory in a page of the server's, which the switches
      // and the fault tasks load; the one in the transfer buffer again at
      // the end, for the last switch down.
      u32 cr3 = getcr3();
      EXPECT_NE(std::find(m.vpages.begin(), m.vpages.end(), cr3), m.vpages.end());
      EXPECT_EQ(rd32(vcpisw + VSWCR3), cr3);
      for (u32 i = 0; i < NTSS; i++) EXPECT_EQ(rd32(tss + i * TSSSIZE + TSSCR3), cr3);
    }
    m.entered = false;
    EXPECT_EQ(finish(), "");
    if (modes[k] == MVCPI) {
      EXPECT_EQ(getcr3(), 0x00201000u);
      EXPECT_EQ(rd32(vcpisw + VSWCR3), 0x00201000u);
    }
  }
}

// The pages as the page map names them, in any order (here backwards, the
// short last page first in the code object), over extended memory that was
// not zero: each object as the host's loader makes it. In file order the
// module takes one seek and a read for each transfer buffer of the file.
TEST(Loader, PagesInAnyOrderOverMemoryThatWasNotZero) {
  for (int order = 0; order < 2; order++) {
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(std::string(modename[k]) + (order ? ", backwards" : ", in file order"));
      Bytes file = exe();
      u32 pm = 64 + rd32(&file[64 + LEPAGEMAP]), n = rd32(&file[64 + LENPAGES]);
      ASSERT_GE(n, 3u);
      if (order)
        for (u32 i = 0; i < n / 2; i++)
          for (u32 b = 0; b < LEPMSIZE; b++)
            std::swap(file[pm + i * LEPMSIZE + b], file[pm + (n - 1 - i) * LEPMSIZE + b]);
      fresh(modes[k], 3000);
      memset(at(MEG), 0xA5, MEMSIZE - MEG);
      m.files[PROG].data = file;
      settail(std::string(" ") + PROG);
      ASSERT_EQ(xrun(xmain), 1);
      ASSERT_TRUE(m.entered) << m.err;
      std::vector<u32> bases(objbase, objbase + nobjs);
      Loaded l;
      ASSERT_EQ(load(file, 64, bases, &l), "");
      for (u32 i = 0; i < nobjs; i++)
        EXPECT_TRUE(memcmp(at(objbase[i]), l.mem[i], l.size[i]) == 0) << "object " << i;
      if (!order) {
        EXPECT_EQ(m.doscalls[0x42], 2);  // to the end for the size, then to 0
        EXPECT_EQ(m.doscalls[0x3F], (int)((file.size() + XFER - 1) / XFER));
      }
      m.entered = false;
      EXPECT_EQ(finish(), "");
    }
  }
}

TEST(Loader, RefusalsSayWhyAndGiveEverythingBack) {
  struct Row {
    const char *name;
    Mode mode;
    void (*setup)();
    const char *tail;
    int status;
    const char *err;
  } rows[] = {
      {"no FILE", MXMS, [] {}, "  ", 127, "usage: dos4gw.exe FILE [ARGUMENT...]\r\n"},
      {"FILE missing", MXMS, [] {}, " C:\\NONE.EXE", 127,
       "dos4gw.exe: can't run 'C:\\NONE.EXE': No such file or directory\r\n"},
      {"not an MZ file", MXMS, [] { m.files[PROG].data[0] = 'X'; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not an MZ file\r\n"},
      {"no LE header", MXMS, [] { put32(m.files[PROG].data, 0x3C, 0); }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': no program stored in it\r\n"},
      {"the module cut off", MXMS, [] { m.files[PROG].data.resize(m.files[PROG].data.size() - 100); }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': module cut off\r\n"},
      {"a read that fails", MXMS, [] { m.dosfail = 0x3F; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': Input/output error\r\n"},
      {"no XMS block", MXMS, [] { m.xmsfail = 0x09; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"an XMS block that does not lock", MXMS, [] { m.xmsfail = 0x0C; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"too few VCPI pages", MVCPI, [] { m.vfree = 10; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"no VCPI page for the page directory's move", MVCPI, [] { m.vfree = 1; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"FILE missing under VCPI", MVCPI, [] {}, " C:\\NONE.EXE", 127,
       "dos4gw.exe: can't run 'C:\\NONE.EXE': No such file or directory\r\n"},
      {"no raw memory", MRAW, [] { m.kb88 = 64; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"A20 stays off, the controller deaf", MRAW, [] { m.bios = BFAILS, m.deaf = true, m.fast = false; },
       nullptr, 126, "dos4gw.exe: the keyboard controller does not answer\r\n"},
      {"A20 stays off", MRAW, [] { m.bios = BFAILS, m.wired = false, m.fast = false; }, nullptr, 126,
       "dos4gw.exe: the A20 line cannot be enabled\r\n"},
      {"the host refuses a block", MDPMI, [] { m.hostfail = 0x0501; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"the host has too little", MDPMI, [] { m.hostmem = 0x8000; }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
      {"FILE missing under a host", MDPMI, [] {}, " C:\\NONE.EXE", 127,
       "dos4gw.exe: can't run 'C:\\NONE.EXE': No such file or directory\r\n"},
      {"no memory for the environment", MXMS, [] { m.blocks.push_back({DOSLO, DOSHI - DOSLO}); }, nullptr, 127,
       "dos4gw.exe: can't run 'C:\\PROG.EXE': not enough memory\r\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    fresh(r.mode, 3000);
    m.files[PROG].data = exe();
    settail(r.tail ? r.tail : std::string(" ") + PROG);
    r.setup();
    EXPECT_EQ(xrun(xmain), 1);
    EXPECT_FALSE(m.entered);
    EXPECT_EQ(m.status, r.status);
    EXPECT_EQ(m.err, r.err);
    EXPECT_EQ(leftover(), "");
    if (r.mode == MVCPI) {
      EXPECT_EQ(getcr3(), 0x00201000u);
    }
    if (r.mode == MDPMI) {
      EXPECT_TRUE(m.hostended);
    }
  }
}

// ------------------------------------------------------------ the pool

u32 handleof(const Frame &f) { return (f.esi & 0xFFFF) << 16 | (f.edi & 0xFFFF); }
u32 addrof(const Frame &f) { return (f.ebx & 0xFFFF) << 16 | (f.ecx & 0xFFFF); }

// INT 31h 0501h for n bytes: gives the block's address and handle, or
// fails the test.
u32 take(u32 n, u32 *h) {
  Frame f = regs(0x0501, n >> 16, n & 0xFFFF);
  EXPECT_EQ(xint(&f, 0x31), 0);
  EXPECT_FALSE(cf(f)) << std::hex << n << " " << f.eax;
  *h = handleof(f);
  return addrof(f);
}

// What 0500h says: the largest block and the free pages.
u32 largest(u32 *freepages = nullptr) {
  u32 buf = objbase[1] + 0x100;  // the program's data object
  Frame f = regs(0x0500, 0, 0, 0, 0, buf);
  EXPECT_EQ(xint(&f, 0x31), 0);
  EXPECT_FALSE(cf(f));
  u32 v[12];
  memcpy(v, at(buf), sizeof v);
  EXPECT_EQ(v[1], v[0] >> 12);
  EXPECT_EQ(v[3], 0xFFFFFFFFu);
  if (freepages) *freepages = v[5];
  return v[0];
}

// What the server has free, in its own measure.
u32 serverfree() {
  if (m.mode == MVCPI) return m.vfree;
  if (m.mode == MXMS) return (u32)m.xms.size();
  return below15;
}

TEST(Pool, BlocksGrowIntoRegionsAndGiveThemBack) {
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(modename[k]);
    ASSERT_EQ(start(modes[k]), 1);
    ASSERT_TRUE(m.entered);
    u32 before = serverfree(), most = largest();
    u32 h1, h2, h3;
    u32 a = take(0x8000, &h1);   // from the first region
    u32 b = take(0x300000, &h2);  // a region more
    u32 c = take(0x10, &h3);
    EXPECT_NE(serverfree(), before);
    // Apart from each other and from the objects, and each the program's.
    EXPECT_TRUE(a + 0x8000 <= b || b + 0x300000 <= a);
    EXPECT_TRUE(c + 0x10 <= a || a + 0x8000 <= c);
    EXPECT_TRUE(c + 0x10 <= b || b + 0x300000 <= c);
    EXPECT_GE(a, objend);
    for (u32 x : {a, b, c}) EXPECT_GE(x, MEG);
    // c may lie right after b, which makes them one span of the program's.
    u32 after = c == b + 0x300000 ? 0x10 : 0;
    EXPECT_EQ(progspan(b, 1), 0x300000u + after);
    EXPECT_EQ(progspan(b + 0x300000 - 1, 1), 1u + after);
    memset(at(b), 0x5A, 0x300000);
    // Given back: a block may span the regions, which lie next to each
    // other; the region more goes back to the server once no block holds
    // any of it.
    for (u32 h : {h2, h3}) {
      Frame f = regs(0x0502, 0, 0, 0, h >> 16, h & 0xFFFF);
      EXPECT_EQ(xint(&f, 0x31), 0);
      EXPECT_FALSE(cf(f));
    }
    EXPECT_EQ(progspan(b, 0), 0u);
    EXPECT_EQ(progspan(a, 0), 0x8000u);
    EXPECT_EQ(serverfree(), before);
    Frame f;
    f = regs(0x0502, 0, 0, 0, h2 >> 16, h2 & 0xFFFF);
    EXPECT_EQ(xint(&f, 0x31), 0);
    EXPECT_TRUE(cf(f));
    EXPECT_EQ(f.eax & 0xFFFF, 0x8023u);
    // The largest block can be had, and one larger than all there is not.
    EXPECT_EQ(largest(), most);
    u32 h4, d = take(most, &h4);
    EXPECT_EQ(progspan(d, 1), most);
    f = regs(0x0501, 0x7FFF, 0xFFFF);
    EXPECT_EQ(xint(&f, 0x31), 0);
    EXPECT_TRUE(cf(f));
    EXPECT_EQ(f.eax & 0xFFFF, 0x8013u);
    f = regs(0x0501);
    EXPECT_EQ(xint(&f, 0x31), 0);
    EXPECT_EQ(f.eax & 0xFFFF, 0x8021u);
    EXPECT_EQ(finish(), "");
  }
}

// A request the memory cannot meet takes nothing: under VCPI the pages
// mapped for it go back, and so do the page tables taken on the way.
TEST(Pool, ARefusedRequestTakesNothing) {
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(modename[k]);
    ASSERT_EQ(start(modes[k]), 1);
    u32 free = poolfree(), server = m.mode == MVCPI ? m.vfree : 0;
    Frame f = regs(0x0501, 0x0100, 0);  // 16 MiB
    EXPECT_EQ(xint(&f, 0x31), 0);
    EXPECT_TRUE(cf(f));
    EXPECT_EQ(f.eax & 0xFFFF, 0x8013u);
    EXPECT_EQ(poolfree(), free);
    if (m.mode == MVCPI) {
      EXPECT_EQ(m.vfree, server);
    }
    EXPECT_EQ(finish(), "");
  }
}

// Blocks that lie one right after another are one buffer of the program's:
// its heap joins them, so that a read may cross from one into the next;
// once the block between two is given back, a read across it is refused.
TEST(Pool, BlocksSideBySideTakeOneBufferAcrossThem) {
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(modename[k]);
    ASSERT_EQ(start(modes[k]), 1);
    u32 h1, h2, h3, data = objbase[1];
    u32 x = take(0x1000, &h1), y = take(0x1000, &h2), z = take(0x1000, &h3);
    ASSERT_EQ(y, x + 0x1000);
    ASSERT_EQ(z, y + 0x1000);
    EXPECT_EQ(progspan(x + 0x800, 1), 0x2800u);
    Bytes in = pattern(0x1000, 5);
    m.files["C:\\IN.TXT"].data = in;
    memcpy(at(data), "C:\\IN.TXT", 10);
    Frame f = regs(0x3D00, 0, 0, data);
    ASSERT_EQ(xint(&f, 0x21), 0);
    u32 h = f.eax & 0xFFFF;
    f = regs(0x3F00, h, 0x1000, x + 0x800);
    ASSERT_EQ(xint(&f, 0x21), 0);
    EXPECT_FALSE(cf(f));
    EXPECT_EQ(f.eax, 0x1000u);
    EXPECT_TRUE(memcmp(at(x + 0x800), in.data(), in.size()) == 0);
    f = regs(0x0502, 0, 0, 0, h2 >> 16, h2 & 0xFFFF);
    ASSERT_EQ(xint(&f, 0x31), 0);
    EXPECT_EQ(progspan(x + 0x800, 1), 0x800u);
    EXPECT_EQ(progspan(y, 1), 0u);
    EXPECT_EQ(progspan(z, 1), 0x1000u);
    memset(at(x), 0, 0x3000);
    f = regs(0x4200, h);  // back to the start of the file
    ASSERT_EQ(xint(&f, 0x21), 0);
    f = regs(0x3F00, h, 0x1000, x + 0x800);
    ASSERT_EQ(xint(&f, 0x21), 0);
    EXPECT_TRUE(cf(f));
    EXPECT_EQ(f.eax & 0xFFFF, 9u);
    EXPECT_EQ(Bytes(at(x), at(x + 0x3000)), Bytes(0x3000, 0));
    EXPECT_EQ(finish(), "");
  }
}

// ----------------------------------------------------- the services

// A snapshot of conventional memory but the transfer buffer and the
// memory DOS gives out, to show that a refused call wrote nothing there.
Bytes lowmem() {
  Bytes b(at(0), at(lin(DOSLO, 0)));
  memset(b.data() + lin(XFERSEG, 0), 0, XFER);
  return b;
}

TEST(Services, BuffersOutsideTheProgramsMemoryAreRefusedUntouched) {
  ASSERT_EQ(start(MXMS), 1);
  const u32 image = lin(XSEG, 0x10), ivt = 0x100, outside = 0x00700000, wrap = 0xFFFFFFF0;
  const u32 data = objbase[1];
  m.files["C:\\IN.TXT"].data = pattern(0x9000, 3);
  Frame o = regs(0x3D00, 0, 0, data);
  memcpy(at(data), "C:\\IN.TXT", 10);
  ASSERT_EQ(xint(&o, 0x21), 0);
  ASSERT_FALSE(cf(o));
  u32 h = o.eax & 0xFFFF;
  struct Row {
    const char *name;
    int n;
    Frame f;
    u32 code;
  } rows[] = {
      {"read into the vectors", 0x21, regs(0x3F00, h, 0x20, ivt), 9},
      {"read into the extender", 0x21, regs(0x3F00, h, 0x20, image), 9},
      {"read past the program's memory", 0x21, regs(0x3F00, h, 0x20, outside), 9},
      {"read past an object's end", 0x21, regs(0x3F00, h, 0x20, objend - 0x10), 9},
      {"read that wraps", 0x21, regs(0x3F00, h, 0x20, wrap), 9},
      {"write from past the program's memory", 0x21, regs(0x4000, 1, 0x20, outside), 9},
      {"directory into the vectors", 0x21, regs(0x4700, 0, 0, 0, ivt), 9},
      {"IOCTL read into the extender", 0x21, regs(0x4402, 1, 4, image), 9},
      {"IOCTL read beyond the buffer", 0x21, regs(0x4402, 1, XFER + 1, data), 13},
      {"exec block outside", 0x21, regs(0x4B00, outside, 0, data), 9},
      {"a name outside", 0x21, regs(0x3D00, 0, 0, outside), 3},
      {"set vector", 0x21, regs(0x2500, 0, 0, data), 1},
      {"allocate DOS memory", 0x21, regs(0x4800, 0x10), 1},
      {"buffered input", 0x21, regs(0x0C0A, 0, 0, data), 1},
      {"generic IOCTL", 0x21, regs(0x440C, 1, 0, data), 1},
      {"extended attributes", 0x21, regs(0x5702, 1, 0, 0, 0, data), 1},
      {"simulate an interrupt into the vectors", 0x31, regs(0x0300, 0x21, 0, 0, 0, ivt), 0x8025},
      {"call a procedure from the extender", 0x31, regs(0x0301, 0, 0, 0, 0, image), 0x8025},
      {"words on the real-mode stack", 0x31, regs(0x0300, 0x21, 1, 0, 0, data), 0x8021},
      {"memory information into the extender", 0x31, regs(0x0500, 0, 0, 0, 0, image), 0x8025},
      {"memory information past an object", 0x31, regs(0x0500, 0, 0, 0, 0, objend - 40), 0x8025},
      {"a selector not given", 0x31, regs(0x0006, 0x48), 0x8022},
      {"free DOS memory not given", 0x31, regs(0x0101, 0, 0, 0x40), 0x8022},
      {"an unknown function", 0x31, regs(0x0800), 0x8001},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bytes low = lowmem();
    std::string err = m.err;
    EXPECT_EQ(xint(&r.f, r.n), 0);
    EXPECT_TRUE(cf(r.f));
    EXPECT_EQ(r.f.eax & 0xFFFF, r.code);
    EXPECT_TRUE(lowmem() == low);
    EXPECT_EQ(m.err, err);
  }
  // The DTA may be set anywhere; a search refuses to write it there.
  Frame f = regs(0x1A00, 0, 0, image);
  EXPECT_EQ(xint(&f, 0x21), 0);
  f = regs(0x4E00, 0, 0, data);
  EXPECT_EQ(xint(&f, 0x21), 0);
  EXPECT_TRUE(cf(f));
  EXPECT_EQ(f.eax & 0xFFFF, 9u);
  EXPECT_EQ(finish(), "");
}

TEST(Services, BuffersLargerThanTheTransferBufferGoWhole) {
  ASSERT_EQ(start(MVCPI), 1);
  u32 hb, buf = take(0x20000, &hb), data = objbase[1];
  Bytes in = pattern(3 * XFER + 123, 4);
  m.files["C:\\IN.TXT"].data = in;
  memcpy(at(data), "C:\\IN.TXT", 10);
  Frame f = regs(0x3D00, 0, 0, data);
  ASSERT_EQ(xint(&f, 0x21), 0);
  u32 h = f.eax & 0xFFFF;
  // A read of more than there is stops at the short piece, with the count.
  f = regs(0x3F00, h, 0x10000, buf);
  ASSERT_EQ(xint(&f, 0x21), 0);
  EXPECT_FALSE(cf(f));
  EXPECT_EQ(f.eax, in.size());
  EXPECT_EQ(f.edx, buf);  // pointers come back as they went
  EXPECT_TRUE(memcmp(at(buf), in.data(), in.size()) == 0);
  // And written back whole to a new file.
  memcpy(at(data), "C:\\OUT.TXT", 11);
  f = regs(0x3C00, 0, 0, data);
  ASSERT_EQ(xint(&f, 0x21), 0);
  u32 o = f.eax & 0xFFFF;
  f = regs(0x4000, o, (u32)in.size(), buf);
  ASSERT_EQ(xint(&f, 0x21), 0);
  EXPECT_EQ(f.eax, in.size());
  EXPECT_TRUE(m.files["C:\\OUT.TXT"].data == in);
  // The current directory, a child's tail, a rename.
  f = regs(0x4700, 0, 0, 0, buf);
  ASSERT_EQ(xint(&f, 0x21), 0);
  EXPECT_STREQ((const char *)at(buf), "SUB\\DIR");
  u32 pb = data + 0x100, tail = data + 0x200;
  memset(at(pb), 0, 12);
  u8 *p = at(pb);
  wr32(p + 6, tail);
  wr16(p + 10, SFLATDATA);
  memcpy(at(tail), "\x04 A B\r", 6);
  memcpy(at(data), "C:\\OUT.TXT", 11);
  f = regs(0x4B00, pb, 0, data);
  ASSERT_EQ(xint(&f, 0x21), 0);
  EXPECT_FALSE(cf(f));
  ASSERT_EQ(m.children.size(), 1u);
  EXPECT_EQ(m.children[0], "C:\\OUT.TXT| A B");
  memcpy(at(data + 0x40), "C:\\NEW.TXT", 11);
  f = regs(0x5600, 0, 0, data, 0, data + 0x40);
  ASSERT_EQ(xint(&f, 0x21), 0);
  EXPECT_FALSE(cf(f));
  EXPECT_EQ(m.files.count("C:\\NEW.TXT"), 1u);
  EXPECT_EQ(finish(), "");
}

// Also a critical error at every write, the message's own among them.
TEST(Services, CtrlCAndCriticalErrorsEndTheProgramCleanly) {
  for (int kind = 1; kind <= 3; kind++) {
    ASSERT_EQ(start(MRAW), 1);
    m.abortin = 0x40;
    m.abortkind = kind < 3 ? kind : 2;
    m.aborts = kind < 3 ? 1 : 1000;
    u32 hb;
    take(0x200000, &hb);
    Frame f = regs(0x4000, 1, 4, objbase[1]);
    EXPECT_EQ(xint(&f, 0x21), 1);
    EXPECT_EQ(m.status, XABORT);
    EXPECT_EQ(m.err, kind == 1   ? "dos4gw.exe: ended by Ctrl-C\r\n"
                     : kind == 2 ? "dos4gw.exe: ended by a critical error\r\n"
                                 : "");
    EXPECT_EQ(leftover(), "");
  }
}

TEST(Services, AnExceptionIsReportedWithItsLinkAddress) {
  ASSERT_EQ(start(MXMS), 1);
  Frame f = regs(0);
  f.eip = objbase[0] + 0x123;
  EXPECT_EQ(xint(&f, 0x0D), 1);
  EXPECT_EQ(m.status, XFAULT);
  char want[128];
  snprintf(want, sizeof want,
           "dos4gw.exe: exception 0Dh (general protection) at EIP=%08X (link address 00010123)\r\n",
           objbase[0] + 0x123);
  EXPECT_EQ(m.err, want);
  EXPECT_EQ(leftover(), "");
}

// ------------------------------------------------ under a DPMI host

// The host block of n bytes or more that holds [a, a+n), or null.
const Hostblock *hostblock(u32 a, u32 n) {
  for (const Hostblock &b : m.hblocks)
    if (a >= b.at && a + n <= b.at + b.size) return &b;
  return nullptr;
}

// The client's start: its exceptions and INT 20h, 21h and 27h at its own
// code, the module in a block of the host's, every real-mode call the
// host's (the fake host records any switch, port or table of its own).
TEST(Host, TheClientHooksItsVectorsAndTakesTheHostsMemory) {
  ASSERT_EQ(start(MDPMI), 1);
  ASSERT_TRUE(m.entered) << m.err << leftover();
  for (u32 n : {0x20u, 0x21u, 0x27u}) EXPECT_EQ(m.pmvec[n][0], HXCODE) << n;
  for (u32 v = 0; v < 15; v++) {
    EXPECT_EQ(m.exc[v][0], HXCODE);
    EXPECT_EQ(m.exc[v][1], m.exc[0][1] + 4 * v);
  }
  EXPECT_EQ(m.exc[15][0], HOSTCODE);
  EXPECT_EQ(m.hblocks.size(), 1u);
  EXPECT_NE(hostblock(objbase[0], objend - objbase[0]), nullptr);
  EXPECT_TRUE(m.xms.empty());
  EXPECT_GT(m.hostcalls[0x0300], 3);
  EXPECT_EQ(finish(), "");
  EXPECT_EQ(m.err, "");
}

// The pool over the host's blocks: a block more from the host when the
// heap has no room, given back when no block of the program's holds any
// of it; a host that refuses or has too little leaves the pool as it was.
TEST(Host, ThePoolGrowsOverTheHostsBlocksAndGivesThemBack) {
  ASSERT_EQ(start(MDPMI), 1);
  ASSERT_TRUE(m.entered);
  const size_t n0 = m.hblocks.size();
  u32 a, ha, b, hb, c, hc;
  ASSERT_EQ(poolget(0x8000, &a, &ha), 0);
  EXPECT_EQ(m.hblocks.size(), n0);
  ASSERT_EQ(poolget(0x300000, &b, &hb), 0);
  ASSERT_EQ(m.hblocks.size(), n0 + 1);
  EXPECT_NE(hostblock(b, 0x300000), nullptr);
  memset(at(b), 0x5A, 0x300000);
  ASSERT_EQ(poolget(0x10, &c, &hc), 0);
  EXPECT_TRUE(c + 0x10 <= b || b + 0x300000 <= c);
  EXPECT_EQ(poolput(hb), 0);
  EXPECT_EQ(m.hblocks.size(), n0);
  EXPECT_EQ(poolput(hb), -1);
  // Refused: by the host, or as more than it has; nothing taken.
  for (int way = 0; way < 2; way++) {
    SCOPED_TRACE(way ? "too little" : "refused");
    m.hostfail = way ? 0 : 0x0501;
    if (way) m.hostmem = 0x100000;
    u32 free = poolfree();
    int asked = m.hostcalls[0x0501];
    EXPECT_EQ(poolget(0x300000, &b, &hb), -1);
    EXPECT_EQ(m.hostcalls[0x0501], asked + 1);
    EXPECT_EQ(m.hblocks.size(), n0);
    EXPECT_EQ(poolfree(), free);
  }
  // What the host says it has can be had, to its last page.
  m.hostmem = 0x200000;
  u32 most = poollargest();
  EXPECT_EQ(most, 0x200000u);
  ASSERT_EQ(poolget(most, &b, &hb), 0);
  EXPECT_EQ(m.hostmem, 0u);
  EXPECT_NE(hostblock(b, most), nullptr);
  // The end gives back every block, the ones the program still holds too.
  EXPECT_EQ(finish(), "");
  EXPECT_TRUE(m.hblocks.empty());
}

// DOS through the host's 0300h: the registers go in and come back, the
// carry with them, DS and ES at the transfer buffer unless given.
TEST(Host, RealModeCallsGoThroughTheHost) {
  ASSERT_EQ(start(MDPMI), 1);
  ASSERT_TRUE(m.entered);
  int calls = m.hostcalls[0x0300];
  Rmregs r = {};
  r.eax = 0x30FF;
  r.ebx = 0x12345678;
  EXPECT_EQ(rmint(0x21, &r), 0);
  EXPECT_EQ(r.eax, 0x00000005u);
  EXPECT_EQ(r.ebx, 0x12345678u);
  EXPECT_EQ(m.hostcalls[0x0300], calls + 1);
  m.files["C:\\IN.TXT"].data = pattern(0x20000, 5);
  memcpy(xfer(), "C:\\IN.TXT", 10);
  r = {};
  int h = dos(0x3D00, &r);
  ASSERT_GE(h, 5);
  r = {};
  r.ebx = (u32)h;
  r.ecx = 0x0001;
  r.edx = 0x0002;
  EXPECT_EQ(dos(0x4200, &r), 2);
  EXPECT_EQ(r.edx & 0xFFFF, 1u);
  EXPECT_EQ(m.handles[(u16)h].pos, 0x10002u);
  memcpy(xfer(), "C:\\NONE.TXT", 12);
  r = {};
  EXPECT_EQ(dos(0x3D00, &r), -2);
  EXPECT_TRUE(r.flags & FCARRY);
  r = {};
  r.ebx = (u32)h;
  EXPECT_GE(dos(0x3E00, &r), 0);
  EXPECT_EQ(m.hostcalls[0x0300], calls + 5);
  EXPECT_EQ(finish(), "");
}

// Every end of a client: the host's vectors put back, its blocks freed,
// the status through the host's end (INT 21h 4Ch in protected mode).
TEST(Host, EveryEndPutsTheVectorsBackAndFreesTheBlocks) {
  static Frame ex;
  struct Row {
    const char *name;
    int (*end)();
    int status;
    const char *err;
  } rows[] = {
      {"INT 21h 4Ch", [] {
         Frame f = regs(0x4C05);
         return xint(&f, 0x21);
       },
       5, ""},
      {"INT 20h", [] {
         Frame f = regs(0);
         return xint(&f, 0x20);
       },
       0, ""},
      {"INT 27h", [] {
         Frame f = regs(0, 0, 0, 0x100);
         return xint(&f, 0x27);
       },
       0, ""},
      {"an exception", [] {
         ex = regs(0);
         ex.vec = 0x0D;
         ex.cs = HFLATCODE;
         ex.eip = objbase[0] + 0x40;
         return xrun([] { hostfault(&ex); });
       },
       XFAULT, "dos4gw.exe: exception 0Dh (general protection) at EIP="},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(start(MDPMI), 1);
    ASSERT_TRUE(m.entered);
    u32 b, hb;
    ASSERT_EQ(poolget(0x300000, &b, &hb), 0);
    ASSERT_EQ(m.hblocks.size(), 2u);
    EXPECT_EQ(r.end(), 1);
    EXPECT_EQ(m.status, r.status);
    EXPECT_EQ(m.err.substr(0, strlen(r.err)), r.err);
    EXPECT_TRUE(m.hostended);
    EXPECT_EQ(leftover(), "");
  }
}

// A Ctrl-C or critical error met in the program's own 0300h call, which
// goes to the host and passes the extender by: nothing happens there, and
// the program's next INT 21h ends it before it is carried out, giving
// everything back.
TEST(Host, AnAbortInTheProgramsOwnCallEndsItAtItsNextInt21) {
  for (int kind = 1; kind <= 2; kind++) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(start(MDPMI), 1);
    ASSERT_TRUE(m.entered);
    u32 b, hb;
    ASSERT_EQ(poolget(0x300000, &b, &hb), 0);
    m.abortin = 0x40;
    m.abortkind = kind;
    Rmregs r = {};
    r.eax = 0x4000;
    r.ebx = 1;
    r.ds = XFERSEG;
    progrm(&r, 0x21);
    EXPECT_EQ(m.status, -1);
    EXPECT_EQ(m.err, "");
    // That call is not carried out: its text is not written.
    memcpy(at(objbase[1]), "late", 4);
    Frame f = regs(0x4000, 1, 4, objbase[1]);
    EXPECT_EQ(xint(&f, 0x21), 1);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(m.status, XABORT);
    EXPECT_EQ(m.err, kind == 1 ? "dos4gw.exe: ended by Ctrl-C\r\n" : "dos4gw.exe: ended by a critical error\r\n");
    EXPECT_TRUE(m.hostended);
    EXPECT_EQ(leftover(), "");
  }
}

}  // namespace
