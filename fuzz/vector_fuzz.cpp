// Feeds arbitrary bytes through every road of the text streams (copies in
// three pairs of modes, block reads of text, text writes) with every vector
// width the CPU has, and checks that each gives the bytes of the plain loop.
// The first three bytes pick the road and the two buffer sizes, so that the
// vector loops meet the ends of buffers anywhere. The files live in memory.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform.h"

namespace {

int infd = -1, outfd = -1;
char inname[32], outname[32];

std::string contents(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  for (off_t off = 0; (n = pread(fd, buf, sizeof buf, off)) > 0; off += n) s.append(buf, (size_t)n);
  return s;
}

// The bytes that road gives for the input file, with the buffer sizes given.
std::string run(int road, size_t inbuf, size_t outbuf, const uint8_t *data, size_t size) {
  static const char *const modes[][2] = {{"rt", "wt"}, {"rt", "wb"}, {"rb", "wt"}};
  if (road < 3) {
    Stream *f = sopen(inname, modes[road][0]);
    Stream *g = sopen(outname, modes[road][1]);
    if (!f || !g) abort();
    ssetbuf(f, inbuf);
    ssetbuf(g, outbuf);
    if (scopy(f, g) < 0) abort();
    sclose(f);
    if (sclose(g) < 0) abort();
    return contents(outfd);
  }
  if (road == 3) {
    Stream *f = sopen(inname, "rt");
    if (!f) abort();
    ssetbuf(f, inbuf);
    std::string s;
    char chunk[300];
    size_t n;
    while ((n = sread(f, chunk, outbuf < sizeof chunk ? outbuf : sizeof chunk)) > 0) s.append(chunk, n);
    sclose(f);
    return s;
  }
  Stream *g = sopen(outname, "wt");
  if (!g) abort();
  ssetbuf(g, outbuf);
  if (swrite(g, data, size) < 0) abort();
  if (sclose(g) < 0) abort();
  return contents(outfd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  if (infd < 0) {
    infd = memfd_create("in", MFD_CLOEXEC);
    outfd = memfd_create("out", MFD_CLOEXEC);
    if (infd < 0 || outfd < 0) abort();
    snprintf(inname, sizeof inname, "/proc/self/fd/%d", infd);
    snprintf(outname, sizeof outname, "/proc/self/fd/%d", outfd);
  }
  int road = data[0] % 5;
  size_t inbuf = 1 + data[1] % 255, outbuf = 2 + data[2] % 254;
  data += 3;
  size -= 3;
  if (ftruncate(infd, 0) < 0 || pwrite(infd, data, size, 0) != (ssize_t)size) abort();

  ssetvec(0);
  std::string want = run(road, inbuf, outbuf, data, size);
  for (int w : {16, 32}) {
    if (ssetvec(w) != w) continue;
    if (run(road, inbuf, outbuf, data, size) != want) abort();
  }
  return 0;
}
