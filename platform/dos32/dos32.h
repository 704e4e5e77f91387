// DOS and DPMI calls of the 32-bit programs: INT 21h with 32-bit registers
// and flat pointers, INT 31h, as the extender's interface gives them
// (docs/extender.md). Shared by the 32-bit backend and the 32-bit DOS test
// programs.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace dos32 {

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

// The registers of one call, in and out.
struct Regs {
  u32 eax, ebx, ecx, edx, esi, edi;
};

// INT n with r; gives 0, or the error code in AX when the carry flag is set.
template <int n>
inline int call(Regs *r) {
  u8 cf;
  asm volatile("int %7\n\tsetc %6"
               : "+a"(r->eax), "+b"(r->ebx), "+c"(r->ecx), "+d"(r->edx), "+S"(r->esi),
                 "+D"(r->edi), "=qm"(cf)
               : "i"(n)
               : "memory", "cc");
  return cf ? (int)(r->eax & 0xFFFF) : 0;
}
inline int int21(Regs *r) { return call<0x21>(r); }
inline int int31(Regs *r) { return call<0x31>(r); }

// INT 21h with AX = ax, BX, CX and DX; gives EAX, or minus the DOS error.
inline long dos(u16 ax, u32 bx = 0, u32 cx = 0, u32 dx = 0) {
  Regs r = {ax, bx, cx, dx, 0, 0};
  int e = int21(&r);
  return e ? -(long)e : (long)r.eax;
}

// The program's flat data selector (DS), for the parameter block of 4B00h.
inline u16 datasel() {
  u16 s;
  asm("movw %%ds, %0" : "=r"(s));
  return s;
}

// The PSP (a flat pointer) and the environment block of the program.
u8 *psp();
const char *environ();

[[noreturn]] void dexit(int status);

}  // namespace dos32
