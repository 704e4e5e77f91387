// The raw handle operations under the shared streams, on POSIX handles.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sysio.h"

int hopen(const char *name, int how) {
  int oflags = how == HREAD    ? O_RDONLY
               : how == HWRITE ? O_WRONLY | O_CREAT | O_TRUNC
                               : O_WRONLY | O_CREAT | O_APPEND;
  int fd;
  do fd = open(name, oflags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // A directory opens for reading here, but it is no file of bytes.
  struct stat st;
  if (how == HREAD && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  // Never in the place of a closed standard handle.
  if (fd < 3) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    fd = high;
  }
  return fd;
}

long hread(int h, void *p, unsigned long n) {
  ssize_t k;
  do k = read(h, p, n);
  while (k < 0 && errno == EINTR);
  return (long)k;
}

int hwrite(int h, const void *p, unsigned long n) {
  const char *q = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t k = write(h, q, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    q += k;
    n -= (unsigned long)k;
  }
  return 0;
}

// After EINTR the handle is closed all the same on this host.
int hclose(int h) { return close(h) == 0 || errno == EINTR ? 0 : -1; }

int hdup2(int from, int to) {
  int r;
  do r = dup2(from, to);
  while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : 0;
}

int hsame(int a, int b, int pending) {
  struct stat sa, sb;
  if (fstat(a, &sa) < 0 || fstat(b, &sb) < 0) return 0;
  return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         (sa.st_size > 0 || pending);
}

// The identity above is exact here: a file that grows while it is read is
// read on.
long long hlimit(int) { return -1; }

void *rawalloc(unsigned long n) { return malloc(n ? n : 1); }

void rawfree(void *p) { free(p); }
