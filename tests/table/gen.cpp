// gen SEED SIZE: writes SIZE pseudo-random bytes, the same for the same
// seed, to standard output. Most are text, with many LF, CR and CR LF, and
// now and then 0x1A or any byte at all: input that meets every text-mode
// rule at every place of a buffer.
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gen SEED SIZE\n");
    return 2;
  }
  unsigned long long x = strtoull(argv[1], nullptr, 10) * 2654435761u + 1;
  long n = strtol(argv[2], nullptr, 10);
  for (long i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    unsigned r = (unsigned)(x >> 24) % 1000;
    int c;
    if (r < 120) c = '\n';
    else if (r < 200) c = '\r';
    else if (r < 203) c = 0x1A;
    else if (r < 230) c = (int)(x & 0xFF);
    else c = 'a' + (int)(x % 26);
    putchar(c);
  }
  return 0;
}
