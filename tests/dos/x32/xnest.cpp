// XNEST: an extended program that starts itself, bound behind the
// launcher, as an extended child: twice a child that starts a grandchild,
// then a child that faults. The parent fills a block of 1 MiB and an array
// of its data with a pattern and checks after each child their sums, its
// memory information and its selectors. Every child and grandchild
// ("XNEST kid DEPTH") takes 2 MiB in blocks as large as the extender
// gives and writes all of them (that the parent's memory is apart from
// theirs shows in its sums: under a VCPI server each extender has flat
// addresses of its own), a child before it starts
// its grandchild and checking them after; it ends with 33. The faulting
// child ("XNEST crash") takes memory and loads a bad selector. All append
// their lines to NEST.TXT, which each closes while another runs.
#include "xtest.h"

using namespace xtest;

namespace {

constexpr u32 BLOCK = 1 << 20;
constexpr int NBLK = 64;
constexpr u32 KIDMEM = 2 << 20;  // what a child or grandchild takes: enough to see, leaving more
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

// Starts this program again with the tail " ARGS" and waits; gives the
// exit code, or minus the DOS error. The record is closed meanwhile.
int again(const char *self, const char *args) {
  char tail[128];
  size_t n = sformat(tail + 1, sizeof tail - 2, " %s", args);
  tail[0] = (char)n;
  tail[1 + n] = '\r';
  u8 b[14] = {};
  *reinterpret_cast<u32 *>(b + 6) = flat(tail);
  *reinterpret_cast<u16 *>(b + 10) = datasel();
  sclose(rec);
  Regs r;
  int e = i21(&r, 0x4B00, flat(b), 0, flat(self));
  if (!e) i21(&r, 0x4D00);
  rec = sopen("NEST.TXT", "ab");
  return e ? -e : (int)(r.eax & 0xFFFF);
}

int kid(const char *self, u32 depth) {
  rec = sopen("NEST.TXT", "ab");
  Regs r;
  u32 at[NBLK], size[NBLK], bytes = 0;
  int n = 0;
  for (u32 s; n < NBLK && bytes < KIDMEM && (s = largest() & ~15u) >= 16; n++) {
    if (s > KIDMEM / 4) s = KIDMEM / 4;
    if (i31(&r, 0x0501, s >> 16, s & 0xFFFF)) break;
    at[n] = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    size[n] = s;
    memset(reinterpret_cast<void *>(at[n]), 0xC0 + (int)depth, s);
    bytes += s;
  }
  const char *kept = "";
  if (depth > 0) {
    char args[64];
    sformat(args, sizeof args, "kid %u", depth - 1);
    int code = again(self, args);
    int same = 1;
    for (int i = 0; i < n; i++)
      for (u32 k = 0; k < size[i]; k += 4)
        same &= peek<u32>(at[i] + k) == (0xC0 + depth) * 0x01010101u;
    kept = code != 33 ? ", its grandchild failed" : same ? ", kept through its grandchild" : ", changed by its grandchild";
  }
  NOTE("%s: wrote %u KiB in %d blocks%s\n", depth ? "child" : "grandchild", bytes >> 10, n, kept);
  sclose(rec);
  return 33;
}

}  // namespace

int appmain(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "kid")) return kid(argv[0], hexarg(argv[2]));
  if (argc == 2 && !strcmp(argv[1], "crash")) {
    Regs r;
    if (i31(&r, 0x0501, BLOCK >> 16, BLOCK & 0xFFFF) == 0)
      memset(reinterpret_cast<void *>((r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF)), 0xEE, BLOCK);
    asm volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%ds" : : : "eax");
    return 1;
  }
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

  for (int k = 1; k <= 3; k++) {
    int code = again(argv[0], k < 3 ? "kid 1" : "crash");
    NOTE("child %d: exit code %d\n", k, code);
    NOTE("after it: block %s, data %s, largest free block %s\n", sum(block, BLOCK / 4) == sblock ? "kept" : "changed",
         sum(data, 16384) == sdata ? "kept" : "changed", largest() == most ? "the same" : "another");
    i31(&r, 0x0002, 0x40);
    NOTE("after it: INT 31h 0002h gives %s\n", (u16)r.eax == sel ? "the same selector" : "another selector");
  }
  sclose(rec);
  return 0;
}
