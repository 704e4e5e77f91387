// Test helper, loaded with LD_PRELOAD: system calls that take their time,
// as on a slow or hostile file system.
//   QTAP_WAITOPEN=NAME  an open of NAME waits for a signal and then fails
//                       with EINTR, as an open that blocks does (a FIFO
//                       without a reader, a network file system). Before it
//                       waits it creates the file QTAP_WAITNOTE, so that the
//                       test knows when to send the signal.
//   QTAP_SLOWUNLINK=MS  each unlink takes MS milliseconds first, signals or
//                       not.
// Only the program started with it is affected: it takes the variables out
// of the environment that its children inherit.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// The values stay where the start put them when they leave the environment.
const char *waitopen, *waitnote;
long slowunlink;  // milliseconds

__attribute__((constructor)) void setup() {
  waitopen = getenv("QTAP_WAITOPEN");
  waitnote = getenv("QTAP_WAITNOTE");
  if (const char *v = getenv("QTAP_SLOWUNLINK")) slowunlink = atol(v);
  unsetenv("QTAP_WAITOPEN");
  unsetenv("QTAP_WAITNOTE");
  unsetenv("QTAP_SLOWUNLINK");
  unsetenv("LD_PRELOAD");
}

using Open = int (*)(const char *, int, ...);

Open realopen() {
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  return real;
}

// Waits for one signal that a handler takes: the note is made with every
// signal held, and the wait lets them through, so none comes in between.
int waitsignal() {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  int fd = waitnote ? realopen()(waitnote, O_WRONLY | O_CREAT | O_CLOEXEC, 0666) : -1;
  if (fd >= 0) close(fd);
  sigsuspend(&old);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = EINTR;
  return -1;
}

}  // namespace

extern "C" int open(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = va_arg(ap, int);
  va_end(ap);
  if (waitopen && strcmp(waitopen, name) == 0) return waitsignal();
  return realopen()(name, flags, mode);
}

extern "C" int open64(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = va_arg(ap, int);
  va_end(ap);
  return open(name, flags, mode);
}

extern "C" int unlink(const char *name) {
  using Unlink = int (*)(const char *);
  static Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  if (slowunlink > 0) {
    struct timespec t = {slowunlink / 1000, slowunlink % 1000 * 1000000}, left;
    while (nanosleep(&t, &left) < 0 && errno == EINTR) t = left;
  }
  return real(name);
}
