// DOS and BIOS calls of the real-mode programs (tiny model: CS = DS = ES =
// SS, near pointers are offsets in that segment). Shared by the platform
// backend and the DOS test programs.
#pragma once

namespace dos {

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned long u32;

// The PSP's segment, kept by the start-up.
extern "C" u16 pspseg;

// Registers in and out of one INT 21h call; es 0 means the program's own.
struct Regs {
  u16 ax, bx, cx, dx, si, di, es;
};

// Calls INT 21h with r and stores the registers that come back. Gives 0, or
// the DOS error code (AX) when DOS set the carry flag.
int intdos(Regs *r);

// Far memory: a byte or word at seg:off.
inline u8 peekb(u16 seg, u16 off) {
  u8 v;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"((u32)off) : "memory");
  return v;
}
inline u16 peekw(u16 seg, u16 off) {
  u16 v;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"((u32)off) : "memory");
  return v;
}
inline void pokeb(u16 seg, u16 off, u8 v) {
  asm volatile("movw %0, %%fs\n\tmovb %2, %%fs:(%1)" : : "r"(seg), "r"((u32)off), "q"(v) : "memory");
}
inline void pokew(u16 seg, u16 off, u16 v) {
  asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(seg), "r"((u32)off), "r"(v) : "memory");
}
// The program's own segment.
inline u16 myseg() {
  u16 s;
  asm("movw %%ds, %0" : "=r"(s));
  return s;
}

// File calls: a handle or a count, or minus the DOS error code.
int dcreate(const char *name);
int dopen(const char *name, int mode);
int dread(int h, void *p, unsigned n);
int dwrite(int h, const void *p, unsigned n);
int dseek(int h, u32 pos);
int dclose(int h);
int dunlink(const char *name);
// Makes handle to a duplicate of h (function 46h).
int ddup2(int h, int to);

// Resizes the memory block at seg to paras paragraphs; gives 0 or the DOS
// error code, and with error 8 the largest possible size in *most.
int dresize(u16 seg, u16 paras, u16 *most);

// Start a program: function 4Bh (the start-up's assembly), and the exit code
// of the last child (function 4Dh; AL only, the kind of end dropped).
extern "C" int dosexec(unsigned ax, const char *name, void *block);
int dexitcode();

// The parameter block of function 4B00h.
struct Execblk {
  u16 env;  // 0: a copy of the caller's environment
  u16 tailoff, tailseg;
  u16 fcb1off, fcb1seg;
  u16 fcb2off, fcb2seg;
};

// Parses the first two words of the command tail at tailseg:tailoff (count
// byte first) into the unopened FCBs at fcbseg:fcb1 and fcbseg:fcb2, as
// DOS's shell does for the programs it starts (function 29h).
void parsefcbs(u16 tailseg, u16 tailoff, u16 fcbseg, u16 fcb1, u16 fcb2);

// The offset of the value of the environment variable name ("PATH") in the
// environment segment, or 0 when it is not set.
u16 envfind(const char *name);
// Copies that value into buf (size bytes, NUL-terminated, cut when longer);
// gives 0, or -1 when it is not set.
int envget(const char *name, char *buf, unsigned size);
inline u16 envseg() { return peekw(pspseg, 0x2C); }

[[noreturn]] void dexit(int status);

}  // namespace dos
