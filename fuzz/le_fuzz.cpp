// Loads arbitrary modules as the extender does (check, pages, fixups) into
// memory of exactly each object's size: whatever the bytes, a module is
// refused or loaded, and nothing is read or written outside its buffers.
// The input is the module itself or damage laid over a good one (overlay).
#include <stdint.h>
#include <stdlib.h>

#include "../tests/launcher/letest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Bytes good;
  if (good.empty() && !convert(elfbytes(allrels()), &good).empty()) abort();
  if (size == 0) return 0;
  Bytes m = overlay(good, data, size);
  Loaded l;
  load(m, 0, std::vector<uint32_t>(LEMAXOBJ, 0x10000), &l);
  return 0;
}
