// XCODE N: ends with exit code N, its first argument after response files
// are expanded, so that the launcher's two ways take it alike.
#include "tool.h"
#include "xtest.h"

int appmain(int argc, char **argv) {
  argv = expandargs(&argc, argv);
  unsigned v = 0;
  for (const char *p = argc > 1 ? argv[1] : ""; *p >= '0' && *p <= '9'; p++) v = v * 10 + (unsigned)(*p - '0');
  return (int)v;
}
