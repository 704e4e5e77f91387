// XNEST: an extended program that starts itself, bound behind the
// launcher, as an extended child twice. The parent fills a block of 1 MiB
// and an array of its data with a pattern and checks their sum after each
// child, and that its memory information, its DOS calls and its selectors
// are as before. The child ("XNEST kid LO HI", LO to HI the parent's
// block) takes every block the extender gives it, writes all of them and
// ends with 33. The parent writes NEST.TXT; each child KID.TXT, which the
// parent renames to KID1.TXT and KID2.TXT.
#include "xtest.h"

using namespace xtest;

namespace {

constexpr u32 BLOCK = 1 << 20;
u32 data[16384];  // 64 KiB of the parent's data object

u32 sum(const u32 *p, u32 words) {
  u32 s = 0;
  for (u32 i = 0; i < words; i++) s = (s << 1 | s >> 31) ^ p[i];
  return s;
}

u32 largest() {
  u32 info[12];
  Regs r;
  i31(&r, 0x0500, 0, 0, 0, 0, flat(info));
  return info[0];
}

u32 hexarg(const char *p) {
  u32 v = 0;
  for (; *p; p++) v = v << 4 | (u32)(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
  return v;
}

int kid(u32 lo, u32 hi) {
  recopen("KID.TXT");
  Regs r;
  u32 bytes = 0, blocks = 0, apart = 1;
  for (u32 size; (size = largest() & ~15u) >= 16 && blocks < 64; blocks++) {
    if (i31(&r, 0x0501, size >> 16, size & 0xFFFF)) break;
    u32 at = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    if (at < hi && at + size > lo) apart = 0;
    memset(reinterpret_cast<void *>(at), 0xC3, size);
    bytes += size;
  }
  u32 here = flat(data);
  if (here < hi && here + sizeof data > lo) apart = 0;
  NOTE("kid: wrote %u KiB in %u blocks, %s\n", bytes >> 10, blocks,
       apart ? "apart from the parent's block" : "over the parent's block");
  sclose(rec);
  return 33;
}

}  // namespace

int appmain(int argc, char **argv) {
  if (argc == 4 && !strcmp(argv[1], "kid")) return kid(hexarg(argv[2]), hexarg(argv[3]));
  recopen("NEST.TXT");
  Regs r;
  if (i31(&r, 0x0501, BLOCK >> 16, BLOCK & 0xFFFF)) {
    NOTE("no block of 1 MiB\n");
    return 1;
  }
  u32 at = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
  u32 *block = reinterpret_cast<u32 *>(at);
  for (u32 i = 0; i < BLOCK / 4; i++) block[i] = i * 2654435761u;
  for (u32 i = 0; i < 16384; i++) data[i] = ~i * 40503u;
  u32 sblock = sum(block, BLOCK / 4), sdata = sum(data, 16384), most = largest();
  i31(&r, 0x0002, 0x40);
  u16 sel = (u16)r.eax;

  char tail[128];
  size_t n = sformat(tail + 1, sizeof tail - 2, " kid %x %x", at, at + BLOCK);
  tail[0] = (char)n;
  tail[1 + n] = '\r';
  u8 b[14] = {};
  *reinterpret_cast<u32 *>(b + 6) = flat(tail);
  *reinterpret_cast<u16 *>(b + 10) = datasel();
  for (int k = 1; k <= 2; k++) {
    int e = i21(&r, 0x4B00, flat(b), 0, flat(argv[0]));
    i21(&r, 0x4D00);
    NOTE("child %d: error %d, exit code %u\n", k, e, r.eax & 0xFFFF);
    char to[] = "KIDn.TXT";
    to[3] = (char)('0' + k);
    i21(&r, 0x5600, 0, 0, flat("KID.TXT"), 0, flat(to));
    NOTE("after it: block %s, data %s, largest free block %s\n", sum(block, BLOCK / 4) == sblock ? "kept" : "changed",
         sum(data, 16384) == sdata ? "kept" : "changed", largest() == most ? "the same" : "another");
    i31(&r, 0x0002, 0x40);
    NOTE("after it: INT 31h 0002h gives %s\n", (u16)r.eax == sel ? "the same selector" : "another selector");
  }
  sclose(rec);
  return 0;
}
