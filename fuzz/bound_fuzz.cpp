// Writes the input as a bound file and lets the extender stand-in find the
// stored program in it: the place it gives, or its refusal, must be what
// the layout allows. Damaged and cut files come from the fuzzer itself.
// Run it in an empty directory: the file is made there and removed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "image.h"
#include "platform.h"

namespace {

// The layout as join writes it: the last 24 bytes are the program's
// offset and length, little-endian, then "QTAPIMG1"; the program must lie
// exactly between the offset and the trailer, and must not be empty.
bool bound(const uint8_t *d, size_t size, uint64_t *off, uint64_t *len) {
  if (size < 24 || memcmp(d + size - 8, "QTAPIMG1", 8) != 0) return false;
  uint64_t o = 0, n = 0;
  for (int i = 7; i >= 0; i--) {
    o = o << 8 | d[size - 24 + i];
    n = n << 8 | d[size - 16 + i];
  }
  uint64_t room = size - 24;
  if (n == 0 || o > room || o + n != room) return false;
  *off = o;
  *len = n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Stream *f = sopen("bound", "wb");
  if (!f || swrite(f, data, size) < 0 || sclose(f) < 0) abort();
  int h = rawopen("bound");
  if (h < 0) abort();
  long long off = -1, len = -1;
  const char *why = nullptr;
  int r = findimage(h, &off, &len, &why);
  close(h);
  premove("bound");
  uint64_t o, n;
  if (bound(data, size, &o, &n)) {
    if (r != 0 || (uint64_t)off != o || (uint64_t)len != n) abort();
  } else {
    if (r != -1 || !why || !*why) abort();
  }
  return 0;
}
