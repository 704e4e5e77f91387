// XFILES N PROG [ARGS...]: opens its own program file again and again
// until DOS has no handle left for it, closes N of those handles, then
// starts PROG with ARGS as its command tail and ends with PROG's exit code
// (255 and "exec error E" on standard error when DOS could not start it).
// The handles are inherited, so PROG starts with N free handles too.
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

constexpr int MAXOPEN = 255;  // more than any handle table holds

int held[MAXOPEN];

}  // namespace

int appmain(int argc, char **argv) {
  if (argc < 3) return 255;
  unsigned keep = 0;
  for (const char *p = argv[1]; *p >= '0' && *p <= '9'; p++) keep = keep * 10 + (unsigned)(*p - '0');
  int n = 0;
  while (n < MAXOPEN && (held[n] = dopen(argv[0], 0)) >= 0) n++;
  for (unsigned i = 0; i < keep && n > 0; i++) dclose(held[--n]);
  return runrest(argv[2], argc, argv, 3);
}
