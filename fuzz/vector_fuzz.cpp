// Feeds arbitrary bytes through every road of the text streams (copies in
// three pairs of modes, block reads of text, text writes) with the plain
// loop and with each vector level the CPU has (SSE2, SSSE3, AVX2), and
// checks that each level gives the bytes of the plain loop and the plain
// loop those of the byte rules. The first four bytes pick the road, the
// two buffer sizes and the most bytes one read gives, so that the vector
// loops meet the ends of buffers anywhere.
//
// Byte 3 also says (bit 6) whether a copy's output counts as a pipe, which
// reads one output buffer at a time.
//
// Only the first MAXDATA bytes of data are used: buffers hold at most 256
// bytes and a vector step reaches 129, so longer inputs reach nothing more
// and would only make each run slower.
//
// The streams run here on files in memory: the target supplies the raw
// handle operations that the platform's backend would (platform/sysio.h),
// so that a run makes no system call.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform.h"
#include "sysio.h"

namespace {

// The input file (handle 3) and the output file (handle 4).
const uint8_t *indata;
size_t insize, inpos;
size_t readmax;  // the most bytes one read gives, as a pipe might
int topipe;      // a copy's output is marked as a pipe
std::string outdata;

constexpr int INFD = 3, OUTFD = 4;
constexpr size_t MAXDATA = 1024;

// The bytes that road gives for the input, with the buffer sizes given.
std::string run(int road, size_t inbuf, size_t outbuf) {
  static const char *const modes[][2] = {{"rt", "wt"}, {"rt", "wb"}, {"rb", "wt"}};
  inpos = 0;
  outdata.clear();
  if (road < 3) {
    Stream *f = sopen("in", modes[road][0]);
    Stream *g = sopen("out", modes[road][1]);
    if (!f || !g) abort();
    ssetbuf(f, inbuf);
    ssetbuf(g, outbuf);
    if (topipe) g->flags |= SPIPE;
    if (scopy(f, g) < 0) abort();
    sclose(f);
    if (sclose(g) < 0) abort();
    return outdata;
  }
  if (road == 3) {
    Stream *f = sopen("in", "rt");
    if (!f) abort();
    ssetbuf(f, inbuf);
    std::string s;
    char chunk[300];
    size_t n;
    while ((n = sread(f, chunk, outbuf < sizeof chunk ? outbuf : sizeof chunk)) > 0) s.append(chunk, n);
    sclose(f);
    return s;
  }
  Stream *g = sopen("out", "wt");
  if (!g) abort();
  ssetbuf(g, outbuf);
  if (swrite(g, indata, insize) < 0) abort();
  if (sclose(g) < 0) abort();
  return outdata;
}

// What the byte rules give on road for the input, one byte at a time as
// tests/textrules.h states them, written straight into a buffer: a text
// input drops a CR and delivers the byte after it without a CR test, and a
// 0x1A ends it; a text output writes each LF as CR LF.
std::string rules(int road) {
  static std::string out;
  out.resize(2 * insize);
  char *q = &out[0];
  int textin = road == 0 || road == 1 || road == 3, textout = road == 0 || road == 2 || road == 4;
  for (size_t i = 0; i < insize; i++) {
    char c = (char)indata[i];
    if (textin) {
      if (c == '\r') {
        if (++i == insize) break;
        c = (char)indata[i];
      }
      if (c == 0x1A) break;
    }
    if (textout && c == '\n') *q++ = '\r';
    *q++ = c;
  }
  return std::string(&out[0], (size_t)(q - &out[0]));
}

}  // namespace

// ------------------------------------------- raw handles on memory files

int hopen(const char *name, int how) {
  if (!strcmp(name, "in") && how == HREAD) return INFD;
  if (!strcmp(name, "out") && how == HWRITE) return OUTFD;
  return -1;
}

long hread(int h, void *p, unsigned long n) {
  if (h != INFD) return -1;
  size_t k = insize - inpos;
  if (k > n) k = n;
  if (readmax && k > readmax) k = readmax;
  memcpy(p, indata + inpos, k);
  inpos += k;
  return (long)k;
}

int hwrite(int h, const void *p, unsigned long n) {
  if (h != OUTFD) return -1;
  outdata.append(static_cast<const char *>(p), n);
  return 0;
}

int hclose(int) { return 0; }
int hdup2(int, int) { return -1; }
int hsame(int, int, int) { return 0; }
long long hlimit(int) { return -1; }
void *rawalloc(unsigned long n) { return malloc(n ? n : 1); }
void rawfree(void *p) { free(p); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int road = data[0] % 5;
  size_t inbuf = 1 + data[1] % 255, outbuf = 2 + data[2] % 254;
  readmax = data[3] % 64;
  topipe = data[3] & 64;
  indata = data + 4;
  insize = size - 4 < MAXDATA ? size - 4 : MAXDATA;

  ssetvec(0);
  std::string want = run(road, inbuf, outbuf);
  if (want != rules(road)) abort();
  for (int level : {1, 2, 3}) {
    if (ssetvec(level) != level) continue;
    if (run(road, inbuf, outbuf) != want) abort();
  }
  return 0;
}
