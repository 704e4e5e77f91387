// Running a program image stored inside another file, on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "posix.h"

int rawopen(const char *name) {
  int fd;
  do fd = open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

static int readerr;  // rawerr

long long rawsize(int h) {
  struct stat st;
  if (fstat(h, &st) < 0) {
    readerr = errno;
    return -1;
  }
  return (long long)st.st_size;
}

int rawreadat(int h, void *p, unsigned n, long long off) {
  char *q = static_cast<char *>(p);
  unsigned got = 0;
  while (got < n) {
    ssize_t k = pread(h, q + got, n - got, (off_t)(off + got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      readerr = errno;
      return -1;
    }
    if (k == 0) break;
    got += (unsigned)k;
  }
  return (int)got;
}

int rawerr() { return readerr; }

int pexecimage(int h, long long off, long long len, const char *const argv[]) {
  // Close-on-exec: the program does not inherit its own image as a handle.
  int fd = memfd_create("qtap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  off_t from = (off_t)off;
  long long left = len;
  while (left > 0) {
    ssize_t k = sendfile(fd, h, &from, (size_t)(left < (1 << 30) ? left : (1 << 30)));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = ENOEXEC;  // the file ends inside the image
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    left -= k;
  }
  pexecas(nullptr, const_cast<char *const *>(argv), fd);
  int e = errno;
  close(fd);
  errno = e;
  return -1;
}
