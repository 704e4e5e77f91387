// Parses arbitrary bytes as a command line and frees the list; nothing is
// run. The first byte picks an allocation to fail (0: none), so the
// out-of-memory paths meet random lines too. Run it in an empty directory:
// the parse makes scratch files there, and freeing the list removes them.
//
// The line is at most MAXLINE bytes: room for a word and an option text
// past their limits, and the line around them. A longer line reaches
// nothing new, but costs a scratch file every few bytes ('|', options).
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cmdrun.h"
#include "platform.h"

// The runner's messages go to /dev/null; the fuzzer's own keep handle 2.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) errstream->fd = fd;
  return 0;
}

constexpr size_t MAXLINE = MAXTOKEN + MAXOPTS + 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (size > MAXLINE + 1) size = MAXLINE + 1;
  long fail = data[0] % 16;
  char *line = static_cast<char *>(malloc(size));
  memcpy(line, data + 1, size - 1);
  line[size - 1] = 0;
  // Exactly the work buffer's size, so that a step past it is seen.
  char *buf = static_cast<char *>(malloc(WORKBUF));
  CmdList l;
  pfailalloc(fail);
  if (newlist(&l) == 0) {
    parseline(&l, line, buf);
    freecmds(&l);
  }
  pfailalloc(0);
  free(buf);
  free(line);
  return 0;
}
