// Converts arbitrary ELF images (or damage laid over a good one, overlay):
// nothing is read outside the image, and a module that the
// conversion gives passes the loader's check unless it has more objects or
// memory than the loader takes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "../tests/launcher/letest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Bytes good = elfbytes(allrels());
  if (size == 0) return 0;
  Bytes elf = overlay(good, data, size);
  Bytes m;
  if (!convert(elf, &m).empty()) return 0;
  uint32_t nobj = rd32(m.data() + LENOBJ);
  uint64_t mem = 0;
  for (uint32_t o = 0; o < nobj; o++)
    mem += (rd32(m.data() + LEHDRSIZE + o * LEOBJSIZE + LEOVSIZE) + (uint64_t)LEPAGE - 1) / LEPAGE * LEPAGE;
  Loaded l;
  std::string why = load(m, 0, std::vector<uint32_t>(nobj, 0x10000), &l);
  if (!why.empty() && nobj <= LEMAXOBJ && mem <= LEMAXMEM) {
    fprintf(stderr, "converted module refused: %s\n", why.c_str());
    abort();
  }
  return 0;
}
