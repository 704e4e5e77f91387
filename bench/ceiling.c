/* The ceiling of a buffered copy: reads the named file, or standard input,
   and writes it to standard output through one buffer, as any translator
   that buffers must at least do. The buffer holds 128 KiB, or the size
   that -b gives (in KiB, up to 1024): which size is best depends on the
   output (a pipe holds 64 KiB), so a fair ceiling is the best of several.

   With -c it also does what a translator does besides translating: each
   block read (128 KiB) is copied into an output buffer of 64 KiB, which is
   written when full. That is the floor of any translator that makes its
   output in a buffer of its own. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char buf[1 << 20];
static char out[2048 + (1 << 16)];

static int put(const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = write(1, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      perror("write");
      return -1;
    }
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

int main(int argc, char **argv) {
  int in = 0, through = 0;
  size_t block = 1 << 17;
  for (; argc > 1 && argv[1][0] == '-'; argc--, argv++) {
    if (strcmp(argv[1], "-c") == 0) {
      through = 1;
    } else if (strcmp(argv[1], "-b") == 0 && argc > 2 && atoi(argv[2]) > 0 && atoi(argv[2]) <= 1024) {
      block = (size_t)atoi(argv[2]) << 10;
      argc--;
      argv++;
    } else {
      fprintf(stderr, "usage: ceiling [-c] [-b KIB] [FILE]\n");
      return 2;
    }
  }
  if (argc > 1 && (in = open(argv[1], O_RDONLY)) < 0) {
    perror(argv[1]);
    return 1;
  }
  /* Half a page off the input buffer, as qtap's own output buffer is. */
  char *o = out + 2048, *q = o, *oend = o + (1 << 16);
  for (;;) {
    ssize_t n = read(in, buf, block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      perror("read");
      return 1;
    }
    if (n == 0) return through && put(o, (size_t)(q - o)) < 0;
    if (!through) {
      if (put(buf, (size_t)n) < 0) return 1;
      continue;
    }
    for (const char *p = buf; p < buf + n;) {
      size_t k = (size_t)(buf + n - p);
      if (k > (size_t)(oend - q)) k = (size_t)(oend - q);
      memcpy(q, p, k);
      p += k;
      q += k;
      if (q == oend) {
        if (put(o, (size_t)(q - o)) < 0) return 1;
        q = o;
      }
    }
  }
}
