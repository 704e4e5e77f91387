/* The ceiling of a buffered copy: reads the named file, or standard input,
   and writes it to standard output through one 128 KiB buffer, as any
   translator that buffers must at least do. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char buf[1 << 17];

int main(int argc, char **argv) {
  int in = 0;
  if (argc > 1 && (in = open(argv[1], O_RDONLY)) < 0) {
    perror(argv[1]);
    return 1;
  }
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      perror("read");
      return 1;
    }
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      ssize_t k = write(1, buf + off, (size_t)(n - off));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        perror("write");
        return 1;
      }
      off += k;
    }
  }
}
