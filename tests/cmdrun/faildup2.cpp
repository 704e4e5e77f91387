// Test helper, loaded with LD_PRELOAD: the Nth call of dup2 from now fails
// with EBADF, N taken from QTAP_FAILDUP2. Only the program started with it
// is affected: it takes both variables out of the environment that its
// children inherit.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

namespace {

long failat;  // 0: no call fails
long calls;

__attribute__((constructor)) void setup() {
  const char *n = getenv("QTAP_FAILDUP2");
  if (n) failat = atol(n);
  unsetenv("QTAP_FAILDUP2");
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int dup2(int from, int to) {
  using Dup2 = int (*)(int, int);
  static Dup2 real = reinterpret_cast<Dup2>(dlsym(RTLD_NEXT, "dup2"));
  if (++calls == failat) {
    errno = EBADF;
    return -1;
  }
  return real(from, to);
}
