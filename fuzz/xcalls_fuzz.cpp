// Random INT 21h and INT 31h calls with random registers from a program
// the extender has loaded, on the fake machine (tests/dos/machine.h), in
// each of its three memory modes. Each call may write only memory the
// program may use (conventional memory but the vectors and the extender's
// image, its objects, the blocks it holds) and the extender's own (its
// transfer buffer, its pool's table, the page tables): the rest is made
// read-only for the call, and the vectors are compared. Blocks given out
// lie apart from each other and from the objects; once the program gives
// them all back, the pool is as it was; and at the end the servers have
// everything back.
//
// Input: a byte for the mode, then records of 16 bytes: the interrupt and
// function, AL, where a pointer goes, and ECX, an offset and EBX.
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>

#include "../tests/dos/machine.h"
#include "../tests/launcher/letest.h"

extern "C" [[noreturn]] void xmain();

namespace {

struct Held {
  u32 at, size, handle;
};
std::vector<Held> held;

const char NAME[] = "C:\\A.TXT";

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "xcalls_fuzz: %s\n", what);
    abort();
  }
}

void protect(u32 from, u32 to, int prot) {
  from &= ~0xFFFu;
  to = (to + 0xFFF) & ~0xFFFu;
  if (to > from && mprotect(m.mem + from, to - from, prot) < 0) abort();
}

// Only what the call may write stays writable.
void guard() {
  protect(0, MEMSIZE, PROT_READ);
  protect(0, lin(XSEG, 0), PROT_READ | PROT_WRITE);  // the vectors are compared instead
  protect(lin(XFERSEG, 0), MEG, PROT_READ | PROT_WRITE);
  protect(objbase[0], objend + POOLTABLE, PROT_READ | PROT_WRITE);
  for (const Held &h : held) protect(h.at, h.at + h.size, PROT_READ | PROT_WRITE);
}

void unguard() { protect(0, MEMSIZE, PROT_READ | PROT_WRITE); }

u32 word(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

// A pointer of one of the kinds that matter.
u32 pointer(u8 kind, u32 off) {
  switch (kind & 7) {
    case 0: return objbase[1] + (off & 0x3FFF);
    case 1: return held.empty() ? off : held[off % held.size()].at + (off >> 8) % held[off % held.size()].size;
    case 2: return lin(DOSLO, 0) + (off & 0xFFFF);
    case 3: return off & 0x3FF;
    case 4: return lin(XSEG, 0) + (off & 0x9FFF);
    case 5: return objend - (off & 0xFF);
    case 6: return 0xFFFFFFFF - (off & 0xFF);
  }
  return off;
}

const u16 dpmifns[] = {0x0002, 0x0006, 0x0100, 0x0101, 0x0300, 0x0301, 0x0400, 0x0500, 0x0501, 0x0502, 0x0501, 0x0502};

bool overlaps(u32 a, u32 an, u32 b, u32 bn) { return a < b + bn && b < a + an; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Bytes file;
  if (file.empty()) {
    Bytes mod;
    if (!convert(elfbytes(allrels()), &mod).empty()) abort();
    file.assign(64, 0);
    file[0] = 'M';
    file[1] = 'Z';
    put32(file, 0x3C, 64);
    file.insert(file.end(), mod.begin(), mod.end());
    if (lebind(file.data() + 64, 64)) abort();
  }
  if (size < 1) return 0;
  const Mode modes[] = {MRAW, MXMS, MVCPI};
  fresh(modes[data[0] % 3], 1200);
  m.files["C:\\PROG.EXE"].data = file;
  m.files[NAME].data = pattern(20000, 5);
  u8 *psp = at(lin(PSPSEG, 0));
  const char tail[] = " C:\\PROG.EXE";
  psp[0x80] = sizeof tail - 1;
  memcpy(psp + 0x81, tail, sizeof tail);
  psp[0x81 + sizeof tail - 1] = '\r';
  if (xrun(xmain) != 1 || !m.entered) abort();
  memcpy(at(objbase[1] + 0x100), NAME, sizeof NAME);
  held.clear();
  u32 freebefore = poolfree();
  Bytes ivt(at(0), at(0x400));

  bool ended = false;
  for (size_t i = 1; i + 16 <= size && !ended; i += 16) {
    const uint8_t *r = data + i;
    Frame f = {};
    f.cs = SFLATCODE;
    f.eflags = FIF;
    int n = r[0] & 1 ? 0x31 : 0x21;
    u32 off = word(r + 8);
    f.ecx = word(r + 4);
    f.ebx = word(r + 12);
    f.edx = f.esi = f.edi = off;
    if (r[0] & 2) f.ebx = (f.ebx & 0xFFFF0000) | 5;  // the file, once opened
    if (n == 0x21) {
      f.eax = (u32)r[1] << 8 | r[2];
    } else {
      u16 fn = dpmifns[r[1] % (sizeof dpmifns / sizeof dpmifns[0])];
      f.eax = r[1] >= 0xF0 ? word(r + 1) : fn;
      // A real-mode call goes where the machine does nothing: DOS called
      // with segments of the program's choosing may write anywhere.
      if (fn == 0x0300) f.ebx = 0x10;
      if (fn == 0x0501) {
        u32 want = (f.ecx & 0x3FFFFF) + 1;
        f.ebx = want >> 16;
        f.ecx = want & 0xFFFF;
      }
      if (fn == 0x0502 && !held.empty() && !(r[3] & 0x80)) {
        u32 h = held[off % held.size()].handle;
        f.esi = h >> 16;
        f.edi = h & 0xFFFF;
      }
    }
    u32 p = pointer(r[3], off);
    switch ((r[3] >> 3) & 3) {
      case 0: f.edx = p; break;
      case 1: f.esi = p; break;
      case 2: f.edi = p; break;
      case 3: f.ebx = p; break;
    }
    if (n == 0x21 && f.eax >> 8 == 0x3D) f.edx = objbase[1] + 0x100;
    const Frame in = f;
    guard();
    ended = xint(&f, n) != 0;
    unguard();
    check(m.faults.empty(), m.faults.empty() ? "" : m.faults[0].c_str());
    if (ended) break;  // INT 15h unhooked: the end's check below
    check(memcmp(at(0), ivt.data(), 0x400) == 0, "the vectors written");
    u16 ax = (u16)in.eax;
    if (n == 0x31 && ax == 0x0501 && !(f.eflags & FCARRY)) {
      Held h = {(f.ebx & 0xFFFF) << 16 | (f.ecx & 0xFFFF), ((in.ebx & 0xFFFF) << 16 | (in.ecx & 0xFFFF)),
                (f.esi & 0xFFFF) << 16 | (f.edi & 0xFFFF)};
      check(h.at >= MEG && h.at + h.size <= (m.mode == MVCPI ? 0xFFC00000u : MEMSIZE), "a block outside memory");
      check(!overlaps(h.at, h.size, objbase[0], objend + POOLTABLE - objbase[0]), "a block over the objects");
      for (const Held &o : held) check(!overlaps(h.at, h.size, o.at, o.size), "two blocks overlap");
      held.push_back(h);
    }
    if (n == 0x31 && ax == 0x0502 && !(f.eflags & FCARRY)) {
      u32 h = (in.esi & 0xFFFF) << 16 | (in.edi & 0xFFFF);
      auto k = std::find_if(held.begin(), held.end(), [h](const Held &x) { return x.handle == h; });
      check(k != held.end(), "a handle freed that was not given");
      held.erase(k);
    }
  }
  if (!ended) {
    // Every block back: the pool has what it had.
    for (const Held &h : held) {
      Frame f = {};
      f.eax = 0x0502;
      f.esi = h.handle >> 16;
      f.edi = h.handle & 0xFFFF;
      if (xint(&f, 0x31) != 0 || (f.eflags & FCARRY)) check(false, "a block not given back");
    }
    check(poolfree() == freebefore, "memory lost to the pool");
    Frame f = {};
    f.eax = 0x4C00;
    check(xint(&f, 0x21) == 1, "4Ch did not end");
  }
  check(m.status >= 0, "no exit status");
  check(leftover().empty(), "left taken at the end");
  return 0;
}
