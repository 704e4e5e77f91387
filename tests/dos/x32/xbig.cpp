// XBIG: a program with 4 MiB of zero-filled data. Ends with 0 when all of
// it was zero at the start and takes what is written to it, else 5.
#include "xtest.h"

namespace {
constexpr unsigned SIZE = 4 << 20;
unsigned char big[SIZE];
}  // namespace

int appmain(int, char **) {
  for (unsigned i = 0; i < SIZE; i++)
    if (big[i]) return 5;
  for (unsigned i = 0; i < SIZE; i += 512) big[i] = (unsigned char)(i >> 9 | 1);
  for (unsigned i = 0; i < SIZE; i += 512)
    if (big[i] != (unsigned char)(i >> 9 | 1)) return 5;
  return 0;
}
