// Running a program image stored inside another file, on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

int pmemfdhook;

// A file to hold an image that leaves nothing behind: an anonymous file in
// memory, or where the system gives none (an old kernel, a sandbox), a file
// in $TMPDIR or /tmp whose name goes as soon as it is made, with every
// signal held meanwhile. Gives the handle to write, with the handle to
// start in *run (the same one for a file in memory; for the other a handle
// for reading, as a file still open for writing cannot be started), or -1
// with errno set.
static int imagefile(int *run) {
  int fd = -1;
  if (pmemfdhook)
    errno = pmemfdhook;
  else
    fd = memfd_create("qtap", MFD_CLOEXEC);
  if (fd >= 0) {
    *run = fd;
    return fd;
  }
  const char *dir = getenv("TMPDIR");
  if (!dir || dir[0] != '/') dir = "/tmp";
  char name[PATH_MAX];
  if ((size_t)snprintf(name, sizeof name, "%s/dos4gw.XXXXXX", dir) >= sizeof name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  fd = mkostemp(name, O_CLOEXEC);
  int e = errno;
  if (fd >= 0) {
    // Made for its owner alone to read and write; it is to be run too.
    *run = fchmod(fd, 0700) == 0 ? open(name, O_RDONLY | O_CLOEXEC) : -1;
    e = errno;
    unlink(name);
    if (*run < 0) {
      close(fd);
      fd = -1;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return fd;
}

// Copies bytes off to off+len of h into fd; gives 0, or -1 with errno set.
static int copyimage(int fd, int h, long long off, long long len) {
  off_t from = (off_t)off;
  long long left = len;
  while (left > 0) {
    ssize_t k = sendfile(fd, h, &from, (size_t)(left < (1 << 30) ? left : (1 << 30)));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = ENOEXEC;  // the file ends inside the image
      return -1;
    }
    left -= k;
  }
  return 0;
}

int pexecimage(int h, long long off, long long len, const char *const argv[]) {
  // The copy counts against a limit on the size of the files the program
  // writes, which is not meant for it: a lower soft limit is lifted to
  // the hard one for the copy alone, and one the hard limit keeps below
  // the image's size is an error of its own, before a byte is written.
  struct rlimit lim;
  int lifted = 0;
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      (rlim_t)len > lim.rlim_cur) {
    if (lim.rlim_max != RLIM_INFINITY && (rlim_t)len > lim.rlim_max) {
      errno = EFBIG;
      return -1;
    }
    struct rlimit up = {lim.rlim_max, lim.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &up) < 0) return -1;
    lifted = 1;
  }
  int run = -1;
  int fd = imagefile(&run);
  int r = fd < 0 ? -1 : copyimage(fd, h, off, len);
  int e = errno;
  if (fd >= 0 && run != fd) {
    close(fd);
    fd = -1;
  }
  if (lifted) setrlimit(RLIMIT_FSIZE, &lim);
  // Close-on-exec: the program does not inherit its own image as a handle.
  if (r == 0) {
    pexecas(nullptr, const_cast<char *const *>(argv), run);
    e = errno;
  }
  if (run >= 0) close(run);
  errno = e;
  return -1;
}
