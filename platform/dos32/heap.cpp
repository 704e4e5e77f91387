// The heap of a 32-bit DOS program: blocks of at least CHUNK bytes from
// the extender (INT 31h function 0501h), cut into pieces by first fit. A
// free piece is joined with the free pieces next to it in memory.
#include "../platform.h"
#include "../sysio.h"
#include "dos32.h"

using namespace dos32;

namespace {

constexpr u32 CHUNK = 64 << 10;  // bytes asked of the extender at least
constexpr u32 ALIGN = 16;

// A piece: its size (the header included) before its bytes; free pieces are
// also linked in address order.
struct Piece {
  u32 size;
  Piece *next;  // the next free piece; only while free
};
constexpr u32 HDR = ALIGN;  // the header, rounded to the alignment

Piece *freelist;

// Another block from the extender, given to the free list.
int grow(u32 need) {
  u32 size = need > CHUNK ? (need + CHUNK - 1) & ~(CHUNK - 1) : CHUNK;
  Regs r = {0x0501, size >> 16, size & 0xFFFF, 0, 0, 0};
  if (int31(&r) != 0) return -1;
  Piece *p = reinterpret_cast<Piece *>((r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF));
  p->size = size;
  rawfree(reinterpret_cast<char *>(p) + HDR);
  return 0;
}

}  // namespace

void *rawalloc(unsigned long n) {
  u32 need = (u32)((n + HDR + ALIGN - 1) & ~(unsigned long)(ALIGN - 1));
  if (n > 0x7FFF0000ul) return nullptr;
  for (int tries = 0; tries < 2; tries++) {
    for (Piece **pp = &freelist; *pp; pp = &(*pp)->next) {
      Piece *p = *pp;
      if (p->size < need) continue;
      if (p->size - need >= HDR + ALIGN) {
        // The rest stays free, in the list where this piece was.
        Piece *rest = reinterpret_cast<Piece *>(reinterpret_cast<char *>(p) + need);
        rest->size = p->size - need;
        rest->next = p->next;
        *pp = rest;
        p->size = need;
      } else {
        *pp = p->next;
      }
      return reinterpret_cast<char *>(p) + HDR;
    }
    if (grow(need) < 0) return nullptr;
  }
  return nullptr;
}

void rawfree(void *mem) {
  if (!mem) return;
  Piece *p = reinterpret_cast<Piece *>(static_cast<char *>(mem) - HDR);
  Piece **pp = &freelist;
  Piece *prev = nullptr;
  while (*pp && *pp < p) {
    prev = *pp;
    pp = &(*pp)->next;
  }
  p->next = *pp;
  *pp = p;
  char *end = reinterpret_cast<char *>(p) + p->size;
  if (p->next && end == reinterpret_cast<char *>(p->next)) {
    p->size += p->next->size;
    p->next = p->next->next;
  }
  if (prev && reinterpret_cast<char *>(prev) + prev->size == reinterpret_cast<char *>(p)) {
    prev->size += p->size;
    prev->next = p->next;
  }
}
