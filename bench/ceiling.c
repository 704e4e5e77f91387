/* The ceiling of a buffered copy: reads the named file, or standard input,
   and writes it to standard output through one 128 KiB buffer, as any
   translator that buffers must at least do.

   With -c it also does what a translator does besides translating: each
   block read is copied into an output buffer of 64 KiB, which is written
   when full. That is the floor of any translator that makes its output in
   a buffer of its own. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char buf[1 << 17];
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
  if (argc > 1 && strcmp(argv[1], "-c") == 0) {
    through = 1;
    argc--;
    argv++;
  }
  if (argc > 1 && (in = open(argv[1], O_RDONLY)) < 0) {
    perror(argv[1]);
    return 1;
  }
  /* Half a page off the input buffer, as qtap's own output buffer is. */
  char *o = out + 2048, *q = o, *oend = o + (1 << 16);
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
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
