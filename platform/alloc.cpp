// Allocation for the program, the same on every platform: the backend's
// own memory (rawalloc) behind the test hook that makes the nth allocation
// from now fail.
#include "platform.h"
#include "sysio.h"

static long failafter;  // allocations until the one that fails; 0: none
static long allocs;

void *palloc(size_t n) {
  allocs++;
  if (failafter > 0 && --failafter == 0) return nullptr;
  return rawalloc(n ? n : 1);
}

void pfree(void *p) { rawfree(p); }

void pfailalloc(long n) { failafter = n > 0 ? n : 0; }

long pallocs() { return allocs; }
