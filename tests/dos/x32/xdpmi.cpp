// XDPMI: the INT 31h functions of the extender's interface and the
// reflection of other software interrupts, main paths and errors. Writes
// DPMI.TXT, one line per observation, which the test script compares.
// With the argument "host" the program runs as a DPMI host's client, whose
// INT 31h is the host's: it then leaves out what checks the extender's own
// limits and refusals, and what a host that trusts its client would carry
// out against the machine (writes into the interrupt table, a structure
// that wraps past 4 GiB).
#include "xtest.h"

using namespace xtest;

namespace {

Regs r;
bool host;

u16 ax() { return (u16)r.eax; }
u32 cxdx() { return (r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF); }
u32 bxcx() { return (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF); }

// The word at offset off of the segment that selector sel covers, read
// through FS.
u16 farword(u16 sel, u32 off) {
  u16 v;
  asm volatile("movw %%fs, %%cx\n\tmovw %1, %%fs\n\tmovw %%fs:(%2), %0\n\tmovw %%cx, %%fs"
               : "=r"(v)
               : "r"(sel), "r"(off)
               : "ecx", "memory");
  return v;
}

void farput(u16 sel, u32 off, u16 v) {
  asm volatile("movw %%fs, %%cx\n\tmovw %0, %%fs\n\tmovw %2, %%fs:(%1)\n\tmovw %%cx, %%fs"
               :
               : "r"(sel), "r"(off), "r"(v)
               : "ecx", "memory");
}

u32 info[12];

u32 largest() {
  i31(&r, 0x0500, 0, 0, 0, 0, flat(info));
  return info[0];
}

// The free memory in bytes, from the free pages that 0500h gives.
u32 free() {
  largest();
  return info[5] << 12;
}

void selectors() {
  i31(&r, 0x0400);
  NOTE("0400 version: AX=%04X BX=%04X CL=%u\n", ax(), r.ebx & 0xFFFF, r.ecx & 0xFF);
  int e = i31(&r, 0x0006, datasel());
  NOTE("0006 of DS: error %d, base %08X\n", e, cxdx());
  e = i31(&r, 0x0006, 0x1234);
  NOTE("0006 of 1234h: error %04X\n", e);
  e = i31(&r, 0x0002, 0x40);
  u16 sel = ax();
  NOTE("0002 segment 0040h: error %d\n", e);
  e = i31(&r, 0x0002, 0x40);
  NOTE("0002 it again: error %d, %s\n", e, ax() == sel ? "the same selector" : "another selector");
  e = i31(&r, 0x0006, sel);
  NOTE("0006 of it: error %d, base %08X\n", e, cxdx());
  NOTE("0002 read through it: %s\n",
       farword(sel, 0x10) == peek<u16>(0x410) ? "the BIOS data" : "other bytes");
}

void dosmem() {
  i31(&r, 0x0100, 0xFFFF);
  u32 most = r.ebx & 0xFFFF;
  int e = i31(&r, 0x0100, 0xFFFF);
  NOTE("0100 FFFFh paragraphs: error %d, BX %s\n", e, most > 0x1000 && most < 0xFFFF ? "the largest" : "wrong");
  e = i31(&r, 0x0100, 0x100);
  u16 seg = ax(), sel = (u16)r.edx;
  NOTE("0100 100h paragraphs: error %d\n", e);
  e = i31(&r, 0x0006, sel);
  NOTE("0006 of its selector: error %d, %s\n", e, cxdx() == (u32)seg << 4 ? "its address" : "elsewhere");
  farput(sel, 0xFFE, 0x5AA5);
  NOTE("0100 written through its selector: %s\n",
       peek<u16>(((u32)seg << 4) + 0xFFE) == 0x5AA5 ? "seen at its address" : "not seen");
  e = i31(&r, 0x0101, 0, 0, sel);
  NOTE("0101 free it: error %d\n", e);
  e = i31(&r, 0x0101, 0, 0, sel);
  NOTE("0101 free it again: error %04X\n", e);
  i31(&r, 0x0100, 0xFFFF);
  NOTE("0100 largest after: %s\n", (r.ebx & 0xFFFF) == most ? "the same" : "less");
}

void realmode() {
  i21(&r, 0x3000);
  u32 major = r.eax & 0xFF;
  Rm m = {};
  m.eax = 0x3000;
  int e = i31(&r, 0x0300, 0x21, 0, 0, 0, flat(&m));
  NOTE("0300 INT 21h 30h: error %d, %s\n", e, (m.eax & 0xFF) == major && major >= 2 ? "the DOS version" : "another version");
  m = {};
  m.eax = 0x3000;
  if (!host) {
    e = i31(&r, 0x0300, 0x21, 1, 0, 0, flat(&m));
    NOTE("0300 with words to copy: error %04X\n", e);
  }
  // A procedure in conventional memory: mov ax,1234h; add ax,bx; retf.
  i31(&r, 0x0100, 0x10);
  u16 seg = ax(), sel = (u16)r.edx;
  static const u8 code[] = {0xB8, 0x34, 0x12, 0x01, 0xD8, 0xCB};
  memcpy(reinterpret_cast<void *>((u32)seg << 4), code, sizeof code);
  m = {};
  m.cs = seg;
  m.ebx = 1;
  e = i31(&r, 0x0301, 0, 0, 0, 0, flat(&m));
  NOTE("0301 a far procedure: error %d, AX=%04X\n", e, m.eax & 0xFFFF);
  // The same, on a stack of the program's: its top is the block's end.
  m = {};
  m.cs = seg;
  m.ebx = 2;
  m.ss = seg;
  m.sp = 0x100;
  e = i31(&r, 0x0301, 0, 0, 0, 0, flat(&m));
  NOTE("0301 on a stack of its own: error %d, AX=%04X, SP=%04X\n", e, m.eax & 0xFFFF, m.sp);
  i31(&r, 0x0101, 0, 0, sel);
  m = {};
  e = i31(&r, 0x0300, 0x11, 0, 0, 0, flat(&m));
  NOTE("0300 INT 11h: error %d, %s\n", e,
       (m.eax & 0xFFFF) == peek<u16>(0x410) ? "the equipment word" : "another word");
}

void extmem() {
  u32 most = largest(), all = free();
  NOTE("0500 largest: %s\n", most >= 64 << 10 ? "64 KiB or more" : "less than 64 KiB");
  if (!host)
    NOTE("0500 pages: %s\n", info[1] == most >> 12 && info[2] == most >> 12 && all >= most ? "the largest block's, free ones no fewer" : "wrong");
  u32 at[3], h[3];
  int e = 0;
  for (int i = 0; i < 3 && !e; i++) {
    e = i31(&r, 0x0501, 1, 0);
    at[i] = bxcx();
    h[i] = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
  }
  NOTE("0501 three blocks of 64 KiB: error %d\n", e);
  if (!host) NOTE("0500 free then: %s\n", free() == all - (3 << 16) ? "less by 192 KiB" : "wrong");
  for (int i = 0; i < 3; i++) memset(reinterpret_cast<void *>(at[i]), 'a' + i, 1 << 16);
  int apart = 1;
  for (int i = 0; i < 3; i++)
    for (u32 k = 0; k < 1 << 16; k += 4096) apart &= peek<u8>(at[i] + k) == 'a' + i;
  NOTE("0501 the blocks: %s\n", apart ? "apart" : "overlapping");
  static const int order[3] = {1, 0, 2};
  for (int i : order) {
    e = i31(&r, 0x0502, 0, 0, 0, h[i] >> 16, h[i] & 0xFFFF);
    NOTE("0502 free block %d: error %d\n", i, e);
  }
  NOTE("0500 largest after: %s\n", largest() == most && free() == all ? "the same" : "less");
  e = i31(&r, 0x0502, 0, 0, 0, h[0] >> 16, h[0] & 0xFFFF);
  NOTE("0502 free block 0 again: error %04X\n", e);
  e = i31(&r, 0x0502, 0, 0, 0, 0x1234, 0x5678);
  NOTE("0502 a handle never given: error %04X\n", e);
  e = i31(&r, 0x0501, most >> 16, most & 0xFFFF);
  NOTE("0501 the largest: error %d\n", e);
  i31(&r, 0x0502, 0, 0, 0, r.esi & 0xFFFF, r.edi & 0xFFFF);
  e = i31(&r, 0x0501, (most + 16) >> 16, (most + 16) & 0xFFFF);
  NOTE("0501 more than the largest: error %04X\n", e);
  e = i31(&r, 0x0501, 0, 0);
  NOTE("0501 of 0 bytes: error %04X\n", e);
  e = i31(&r, 0x0501, 0xFFFF, 0xFFFF);
  NOTE("0501 of FFFFFFFFh bytes: error %04X\n", e);
  if (host) return;
  // All of it, in blocks of 64 KiB: as much as was free.
  static u32 hs[1024];
  u32 n = 0;
  while (n < 1024 && i31(&r, 0x0501, 1, 0) == 0) hs[n++] = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
  NOTE("0501 blocks of 64 KiB until none: %s\n",
       (n << 16) + (1 << 20) >= all ? "all the free memory but at most 1 MiB" : "less");
  NOTE("0500 largest then: %s\n", largest() < 1 << 16 ? "less than 64 KiB" : "64 KiB or more");
  while (n > 0) {
    n--;
    i31(&r, 0x0502, 0, 0, 0, hs[n] >> 16, hs[n] & 0xFFFF);
  }
  NOTE("0500 after they are freed: %s\n", largest() == most && free() == all ? "the same" : "less");
  e = i31(&r, 0x0500, 0, 0, 0, 0, 0);
  NOTE("0500 into the interrupt table: error %04X\n", e);
  e = i31(&r, 0x0300, 0x11, 0, 0, 0, 0xFFFFFFF0u);
  NOTE("0300 with the structure past 4 GiB: error %04X\n", e);
  e = i31(&r, 0x0203);
  NOTE("0203 not given: error %04X\n", e);
}

// Software interrupts from 10h on that are neither 21h nor 31h reach the
// real-mode handler with the low 16 bits of the registers.
void reflected() {
  u16 v;
  asm volatile("int $0x11" : "=a"(v) : : "memory", "cc");
  NOTE("INT 11h: %s\n", v == peek<u16>(0x410) ? "the equipment word" : "another word");
  asm volatile("int $0x12" : "=a"(v) : : "memory", "cc");
  NOTE("INT 12h: %s\n", v == peek<u16>(0x413) ? "the conventional memory size" : "another word");
  u32 a = 0, c = 0, d = 0;
  u32 before = peek<u32>(0x46C);
  asm volatile("int $0x1A" : "+a"(a), "=c"(c), "=d"(d) : : "memory", "cc");
  u32 tick = (c & 0xFFFF) << 16 | (d & 0xFFFF), after = peek<u32>(0x46C);
  NOTE("INT 1Ah: %s\n", tick >= before && tick <= after ? "the BIOS tick" : "another count");
}

// Last: the 16 selectors of functions 0002h and 0100h used up.
void exhaust() {
  int e = 0, n = 0;
  for (u32 seg = 0x1000; !e && n < 40; seg += 0x10, n++) e = i31(&r, 0x0002, seg);
  NOTE("0002 until none is left: error %04X after %d\n", e, n - 1);
  i31(&r, 0x0100, 0xFFFF);
  u32 most = r.ebx & 0xFFFF;
  e = i31(&r, 0x0100, 0x10);
  NOTE("0100 with no selector left: error %04X\n", e);
  i31(&r, 0x0100, 0xFFFF);
  NOTE("0100 largest after: %s\n", (r.ebx & 0xFFFF) == most ? "the same" : "less");
}

}  // namespace

int appmain(int argc, char **argv) {
  host = argc > 1 && strcmp(argv[1], "host") == 0;
  recopen("DPMI.TXT");
  selectors();
  dosmem();
  realmode();
  extmem();
  reflected();
  if (!host) exhaust();
  NOTE("end\n");
  sclose(rec);
  return 0;
}
