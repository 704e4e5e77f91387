// The short program name from a DOS path.
#include "tool.h"

char *fixargv0(char *path) {
  char *p = path;
  while (*p) p++;
  while (p > path) {
    --p;
    if (*p == '.')
      *p = 0;
    else if (*p == '\\')
      return p + 1;
    else if (*p >= 'A' && *p <= 'Z')
      *p = (char)(*p - 'A' + 'a');
  }
  return path;
}
