// Loads arbitrary modules as the extender does (check, pages, fixups) into
// memory of exactly each object's size: whatever the bytes, a module is
// refused or loaded, and nothing is read or written outside its buffers.
// With a first byte of 0 the rest is the module itself; otherwise the rest
// is laid over a good module (XOR), so that most damage is near-valid.
#include <stdint.h>
#include <stdlib.h>

#include "../tests/launcher/letest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Bytes good;
  if (good.empty() && !convert(elfbytes(allrels()), &good).empty()) abort();
  if (size == 0) return 0;
  Bytes m;
  if (data[0] == 0) {
    m.assign(data + 1, data + size);
  } else {
    m = good;
    for (size_t i = 1; i < size && i - 1 < m.size(); i++) m[i - 1] ^= data[i];
  }
  Loaded l;
  load(m, 0, std::vector<uint32_t>(LEMAXOBJ, 0x10000), &l);
  return 0;
}
