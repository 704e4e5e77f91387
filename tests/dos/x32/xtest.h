// Helpers of the 32-bit DOS test programs: the record each writes for the
// test script to compare (one line per observation, LF line ends), and
// calls with all six registers given.
#pragma once

#include <string.h>

#include "dos32/dos32.h"
#include "platform.h"

namespace xtest {

using namespace dos32;

// The record, opened by the program's first line; each line is flushed at
// once, so that what was written before a crash is there to read.
inline Stream *rec;

inline void recopen(const char *name) { rec = sopen(name, "wb"); }

// "what: ok" or "what: error E".
inline void res(const char *what, int e) {
  if (e)
    sprint(rec, "%s: error %d\n", what, e);
  else
    sprint(rec, "%s: ok\n", what);
  sflush(rec);
}

// A line of its own.
#define NOTE(...) (sprint(xtest::rec, __VA_ARGS__), sflush(xtest::rec))

// INT 21h or INT 31h with these registers, the result in *r; gives 0 or
// the error code in AX.
inline int i21(Regs *r, u32 eax, u32 ebx = 0, u32 ecx = 0, u32 edx = 0, u32 esi = 0, u32 edi = 0) {
  *r = {eax, ebx, ecx, edx, esi, edi};
  return int21(r);
}
inline int i31(Regs *r, u32 eax, u32 ebx = 0, u32 ecx = 0, u32 edx = 0, u32 esi = 0, u32 edi = 0) {
  *r = {eax, ebx, ecx, edx, esi, edi};
  return int31(r);
}

// The real-mode call structure of INT 31h functions 0300h and 0301h.
struct Rm {
  u32 edi, esi, ebp, resv, ebx, edx, ecx, eax;
  u16 flags, es, ds, fs, gs, ip, cs, sp, ss;
} __attribute__((packed));
static_assert(sizeof(Rm) == 50, "the call structure's layout");

inline u32 flat(const void *p) { return reinterpret_cast<u32>(p); }

// The value of type T at the flat address a (the BIOS data area, say).
template <typename T>
T peek(u32 a) {
  asm("" : "+r"(a));  // not a constant, which the compiler takes for a null pointer
  return *reinterpret_cast<volatile T *>(a);
}

}  // namespace xtest
