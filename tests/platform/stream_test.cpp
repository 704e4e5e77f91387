// The streams' fast block paths against their byte-at-a-time rules, at
// every buffer boundary, with every vector level the CPU has and with the
// plain loop, and their failures.
#include <errno.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "platform.h"
#include "testutil.h"
#include "textrules.h"

namespace {

// Inputs that put CR, LF and 0x1A at the ends of buffers of every size
// below: hand-made ones and random ones over a small alphabet.
std::vector<std::string> inputs() {
  std::vector<std::string> v = {
      "",
      "plain",
      "a\r\nb\r\n",
      "x\r\r\ny",
      "\r",
      "\r\r\r\r",
      "\r\x1A" "after",
      "ab\x1A" "cd",
      "\x1A",
      "lf\nonly\n",
      std::string("nul\0byte\xFF", 9),
  };
  // Lines of every length around the vector loops' 16 and 32 bytes, with
  // LF and with CR LF ends.
  for (const char *end : {"\n", "\r\n"}) {
    std::string s;
    for (int len = 0; len < 40; len++) s += std::string((size_t)len, 'x') + end;
    v.push_back(s);
  }
  std::mt19937 rng(7);
  const char alphabet[] = "ab\r\n\x1A\r\n";
  for (int n = 0; n < 40; n++) {
    std::string s;
    size_t len = rng() % 70;
    for (size_t i = 0; i < len; i++) s += alphabet[rng() % 7];
    v.push_back(s);
  }
  return v;
}

std::string readall(Stream *f, size_t chunk) {
  std::string out;
  if (chunk == 0) {
    int c;
    while ((c = sgetc(f)) >= 0) out += (char)c;
    return out;
  }
  std::vector<char> buf(chunk);
  size_t n;
  while ((n = sread(f, buf.data(), chunk)) > 0) out.append(buf.data(), n);
  return out;
}

const size_t chunks[] = {0, 1, 3, 16, 1 << 17};

// The plain loop alone, the reference for the vector loops, for the life
// of the object; the widest vector loops afterwards.
struct Plain {
  Plain() { ssetvec(0); }
  ~Plain() { ssetvec(INT_MAX); }
};

// The vector levels this CPU runs, each of them whatever the best one is
// (SSE2, SSSE3, AVX2); the best is in use again afterwards. A level that
// the CPU lacks is named on standard error, so that a run that could not
// test it says so.
struct Levels {
  std::vector<int> list;
  Levels() {
    for (int level : {1, 2, 3}) {
      if (ssetvec(level) == level) list.push_back(level);
      else fprintf(stderr, "vector level %d: not on this CPU, not tested\n", level);
    }
  }
  ~Levels() { ssetvec(INT_MAX); }
};

TEST(Stream, InputMatchesTheByteRulesAtEveryBoundary) {
  TempDir dir;
  Plain plain;
  for (const std::string &in : inputs()) {
    writefile("in", in);
    for (size_t bufsize = 1; bufsize <= 33; bufsize++) {
      for (size_t chunk : chunks) {
        for (const char *mode : {"rt", "rb"}) {
          Stream *f = sopen("in", mode);
          ASSERT_NE(f, nullptr);
          ssetbuf(f, bufsize);
          std::string got = readall(f, chunk);
          std::string want = mode[1] == 't' ? textin(in) : in;
          EXPECT_EQ(got, want) << "mode " << mode << " buffer " << bufsize << " chunk " << chunk;
          // The end is for good: nothing more comes after it.
          EXPECT_EQ(sgetc(f), -1);
          sclose(f);
        }
      }
    }
  }
}

TEST(Stream, OutputMatchesTheByteRulesAtEveryBoundary) {
  TempDir dir;
  Plain plain;
  for (const std::string &in : inputs()) {
    for (size_t bufsize = 2; bufsize <= 33; bufsize++) {
      for (size_t chunk : chunks) {
        for (const char *mode : {"wt", "wb"}) {
          Stream *f = sopen("out", mode);
          ASSERT_NE(f, nullptr);
          ssetbuf(f, bufsize);
          if (chunk == 0) {
            for (char c : in) ASSERT_EQ(sputc((unsigned char)c, f), (unsigned char)c);
          } else {
            for (size_t i = 0; i < in.size(); i += chunk)
              ASSERT_EQ(swrite(f, in.data() + i, std::min(chunk, in.size() - i)), 0);
          }
          ASSERT_EQ(sclose(f), 0);
          std::string want = mode[1] == 't' ? textout(in) : in;
          EXPECT_EQ(readfile("out"), want) << "mode " << mode << " buffer " << bufsize
                                           << " chunk " << chunk;
        }
      }
    }
  }
}

TEST(Stream, CopyMatchesTheByteRulesAtEveryBoundary) {
  TempDir dir;
  Plain plain;
  for (const std::string &in : inputs()) {
    writefile("in", in);
    for (size_t inbuf : {1, 2, 3, 7, 16, 17, 33, 4096}) {
      for (size_t outbuf : {2, 3, 16, 17, 18, 33, 4096}) {
        for (const char *modes : {"tt", "tb", "bt", "bb"}) {
          const char rmode[] = {'r', modes[0], 0}, wmode[] = {'w', modes[1], 0};
          Stream *f = sopen("in", rmode);
          Stream *g = sopen("out", wmode);
          ASSERT_TRUE(f && g);
          ssetbuf(f, inbuf);
          ssetbuf(g, outbuf);
          ASSERT_EQ(scopy(f, g), 0);
          sclose(f);
          ASSERT_EQ(sclose(g), 0);
          std::string mid = modes[0] == 't' ? textin(in) : in;
          std::string want = modes[1] == 't' ? textout(mid) : mid;
          EXPECT_EQ(readfile("out"), want)
              << "modes " << modes << " buffers " << inbuf << "/" << outbuf;
        }
      }
    }
  }
}

// Long inputs of the kinds a copy meets, so that the vector loops' blocks
// (up to 64 bytes, with 32 more read and 129 written) meet every boundary.
std::vector<std::string> longinputs() {
  std::mt19937 rng(11);
  auto lines = [&](size_t lo, size_t hi, const char *end, size_t total) {
    std::string s;
    while (s.size() < total) {
      size_t n = lo + rng() % (hi - lo + 1);
      for (size_t i = 0; i < n; i++) s += (char)(' ' + rng() % 95);
      s += end;
    }
    return s;
  };
  std::vector<std::string> v = {
      lines(0, 70, "\n", 2000),
      lines(0, 70, "\r\n", 2000),
      lines(7, 9, "\n", 1000),
      std::string(700, '\n'),
      std::string(700, 'x'),
  };
  // A CR LF pair, a lone CR and a 0x1A at every place of a block.
  std::string pairs, lone;
  for (size_t k = 0; k < 140; k++) {
    pairs += std::string(k, 'p') + "\r\n";
    lone += std::string(k % 70, 'c') + (k % 3 ? "\r" : "\r\r\n") + "\n";
  }
  v.push_back(pairs);
  v.push_back(lone);
  for (size_t at : {63, 97, 500}) {
    std::string s = lines(5, 40, "\n", 600);
    s.insert(at, "\x1A");
    v.push_back(s);
  }
  // Lines that end with a lone CR, which text input drops.
  v.push_back(lines(0, 70, "\r", 2000));
  // Random bytes: every special byte now and then, and plenty of plain
  // ones; the same without 0x1A, so that text input reads them all; and
  // lone CRs, lone LFs, pairs and runs of CRs side by side in a group of 8,
  // densely and less so.
  std::string r, nosub;
  for (int i = 0; i < 3000; i++) {
    r += (char)(rng() % 256);
    unsigned c = rng() % 255;
    nosub += (char)(c < 0x1A ? c : c + 1);
  }
  v.push_back(r);
  v.push_back(nosub);
  for (const char *alphabet : {"a\r\n", "abcdef\r\n", "abcdefghijklmnopqrstuvwxyz\r\n"}) {
    std::string s;
    size_t n = strlen(alphabet);
    for (int i = 0; i < 3000; i++) s += alphabet[rng() % n];
    v.push_back(s);
  }
  return v;
}

#ifdef _WIN32
// A temporary file: Windows has no file in memory with a name.
struct Memfile {
  std::string name;
  Memfile() : name(maketempfile("streamtest")) {}
  ~Memfile() { unlink(name.c_str()); }
};
#else
// A file in memory, under a name that sopen takes: the many small copies
// below never wait for a disk.
struct Memfile {
  int fd;
  std::string name;
  Memfile() : fd(memfd_create("streamtest", MFD_CLOEXEC)), name("/proc/self/fd/" + std::to_string(fd)) {}
  ~Memfile() { close(fd); }
};
#endif

// Copies file in to file out in the modes given ("tt", "tb", "bt") with
// the buffer sizes given, and gives what out holds.
std::string copyfile(const Memfile &in, const Memfile &out, const char *modes, size_t inbuf,
                     size_t outbuf) {
  const char rmode[] = {'r', modes[0], 0}, wmode[] = {'w', modes[1], 0};
  Stream *f = sopen(in.name.c_str(), rmode);
  Stream *g = sopen(out.name.c_str(), wmode);
  if (!f || !g) return "cannot open";
  ssetbuf(f, inbuf);
  ssetbuf(g, outbuf);
  int r = scopy(f, g);
  sclose(f);
  if (sclose(g) < 0 || r < 0) return "copy failed";
  return readfile(out.name);
}

// The plain loop is the reference: right by the byte rules on each long
// input, and every vector loop gives its bytes at every buffer size around
// the blocks' reach, on both sides (the memory checker also sees any step
// past a buffer's end, as the bytes past a smaller buffer are poisoned).
TEST(Stream, VectorLoopsMatchThePlainLoopAtEveryBoundary) {
  Memfile fin, fout;
  Levels levels;
  // Sizes where the 16-byte loops start to reach (16 or 17 bytes in and 32
  // out, 32 in and 48 out) and where the 64-byte one does (97 in, 129 out),
  // and a block's length beyond, each for the input and the output.
  std::vector<size_t> few;
  for (size_t n = 1; n <= 200; n++)
    if (n <= 8 || (n >= 12 && n <= 52) || n >= 92) few.push_back(n);
  std::vector<std::pair<size_t, size_t>> sizes;  // input buffer, output buffer
  for (size_t n : few) {
    if (n >= 2) sizes.push_back({4096, n});
    sizes.push_back({n, 4096});
  }
  for (size_t n = 90; n <= 110; n++) sizes.push_back({n, n + 37});
  for (const std::string &in : longinputs()) {
    writefile(fin.name, in);
    for (const char *modes : {"tt", "tb", "bt"}) {
      ssetvec(0);
      std::string want = copyfile(fin, fout, modes, 4096, 4096);
      std::string mid = modes[0] == 't' ? textin(in) : in;
      ASSERT_EQ(want, modes[1] == 't' ? textout(mid) : mid) << "modes " << modes;
      for (int w : levels.list) {
        ssetvec(w);
        for (auto [inbuf, outbuf] : sizes)
          ASSERT_EQ(copyfile(fin, fout, modes, inbuf, outbuf), want)
              << "modes " << modes << " buffers " << inbuf << "/" << outbuf << " level " << w
              << " input " << testing::PrintToString(in.substr(0, 40));
      }
    }
    // Block reads of text, and text writes, on the same loops.
    for (int w : levels.list) {
      ssetvec(w);
      for (size_t n : few) {
        Stream *f = sopen(fin.name.c_str(), "rt");
        ssetbuf(f, n);
        ASSERT_EQ(readall(f, n % 2 ? 1 << 17 : 100), textin(in)) << "buffer " << n << " level " << w;
        sclose(f);
        Stream *g = sopen(fout.name.c_str(), "wt");
        ssetbuf(g, n + 1);
        ASSERT_EQ(swrite(g, in.data(), in.size()), 0);
        ASSERT_EQ(sclose(g), 0);
        ASSERT_EQ(readfile(fout.name), textout(in)) << "buffer " << n + 1 << " level " << w;
      }
    }
  }
}

// A stream opened by name (mode as for sopen) on which every write fails:
// /dev/full, or on Windows a pipe whose reading end is gone.
Stream *openfull(const char *mode) {
#ifdef _WIN32
  static int n;
  std::string name = "\\\\.\\pipe\\qtaptest-" + std::to_string(wpid()) + "-" + std::to_string(n++);
  void *server = wpipe(name.c_str());
  if (!server) return nullptr;
  Stream *s = sopen(name.c_str(), mode);
  wclose(server);
  return s;
#else
  return sopen("/dev/full", mode);
#endif
}

// The levels that the CPU runs, named on standard output, where
// tests/platform/vector.sh holds them to the CPU's flags: the test above
// proves each of them against the plain loop.
TEST(Stream, VectorLevelsOfThisCPU) {
  Levels levels;
  std::string names;
  for (int level : levels.list) names += " " + std::to_string(level);
  printf("vector levels:%s\n", names.c_str());
#if defined(__x86_64__)
  EXPECT_EQ(levels.list.front(), 1) << "SSE2: every x86-64";
#endif
}

TEST(Stream, CopyStopsAtAFailedWrite) {
  TempDir dir;
  Stream *g = openfull("wt");
  ASSERT_NE(g, nullptr);
  // Five buffers of a named file, as the backend sizes them.
  writefile("in", std::string(5 * g->size, '\n'));
  Stream *f = sopen("in", "rb");
  EXPECT_EQ(scopy(f, g), -1);
  sclose(f);
  EXPECT_EQ(sclose(g), -1);
}

TEST(Stream, FailedWritesAreReportedAndStay) {
  Stream *f = openfull("wt");
  ASSERT_NE(f, nullptr);
  std::string big(3 * f->size, 'x');
  EXPECT_EQ(swrite(f, big.data(), big.size()), -1);
  EXPECT_EQ(sputc('y', f), -1);
  EXPECT_EQ(sflush(f), -1);
  EXPECT_EQ(sclose(f), -1);

  f = openfull("wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sputs("fits in the buffer", f), 0);
  EXPECT_EQ(sclose(f), -1);  // the failure shows at the flush
}

TEST(Stream, OpenModesAndLimits) {
  TempDir dir;
  EXPECT_EQ(sopen("missing", "r"), nullptr);
  EXPECT_EQ(sopen("x", "q"), nullptr);
  makedir("adir");
  EXPECT_EQ(sopen("adir", "w"), nullptr);
  // A directory is refused for reading too, as a stream and as standard
  // input, which stays where it was.
  EXPECT_EQ(sopen("adir", "rb"), nullptr);
#ifdef _WIN32
  EXPECT_STREQ(perrtext(perrno()), "Is a directory");
  void *in = wstdget(0);
  EXPECT_EQ(sreopen(instream, "adir", "rt"), -1);
  EXPECT_EQ(wstdget(0), in) << "handle 0 untouched";
  // A device opens for writing too: it has no end to set.
  Stream *nul = sopen("NUL", "w");
  ASSERT_NE(nul, nullptr);
  EXPECT_EQ(sputs("gone\n", nul), 0);
  EXPECT_EQ(sclose(nul), 0);
#else
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(sreopen(instream, "adir", "rt"), -1);
  EXPECT_EQ(fcntl(0, F_GETFD), 0) << "handle 0 untouched";
#endif

  Stream *f = sopen("x", "w");  // text unless told otherwise
  sputs("a\n", f);
  sclose(f);
  f = sopen("x", "ab");
  sputs("b\n", f);
  sclose(f);
  EXPECT_EQ(readfile("x"), "a\r\nb\n");

  // Every slot taken: the next open fails, and closing one frees it.
  std::vector<Stream *> open;
  Stream *s;
  while ((s = sopen("x", "rb")) != nullptr) open.push_back(s);
  EXPECT_EQ(open.size(), (size_t)(NSTREAMS - 3));
  sclose(open.back());
  open.pop_back();
  s = sopen("x", "rb");
  ASSERT_NE(s, nullptr);
  open.push_back(s);
  for (Stream *o : open) sclose(o);
}

TEST(Stream, SameFileNeedsARegularNonEmptyFile) {
  TempDir dir;
  writefile("full", "data");
  writefile("empty", "");
  writefile("other", "data");
  Stream *a = sopen("full", "rb");
  Stream *b = sopen("full", "ab");
  Stream *c = sopen("other", "rb");
  Stream *d = sopen("empty", "rb");
  Stream *e = sopen("empty", "ab");
  EXPECT_TRUE(ssame(a, b));
  EXPECT_FALSE(ssame(c, b));
  EXPECT_FALSE(ssame(d, e));
  for (Stream *s : {a, b, c, d, e}) sclose(s);
}

// Output still in the buffer counts as written: 40 KiB of output make the
// file its own output whether none, some or all of it was flushed, which
// the output buffer's size decides.
TEST(Stream, SameFileCountsPendingOutput) {
  TempDir dir;
  const std::string text(40 << 10, 'x');
  // 0: the whole buffer, as the backend sizes it.
  for (size_t size : {(size_t)2, (size_t)4096, text.size() - 1, text.size(), text.size() + 1,
                      (size_t)0}) {
    Stream *out = sopen("out", "wb");
    if (size) ssetbuf(out, size);
    Stream *in = sopen("out", "rb");
    EXPECT_FALSE(ssame(in, out)) << "empty, nothing pending, buffer of " << size;
    swrite(out, text.data(), text.size());
    EXPECT_TRUE(ssame(in, out)) << "buffer of " << size;
    sclose(in);
    sclose(out);
  }
}

// On Linux a file is read to its end as it is then, however much it grew
// since it was opened. DOS and Windows bound a read to the size at the
// open, as their input-is-output check cannot always see a file.
#ifdef _WIN32
TEST(Stream, ReadEndsAtTheSizeAtTheOpen) {
#else
TEST(Stream, HostReadsAFileThatGrows) {
#endif
  TempDir dir;
  writefile("f", "start\n");
  Stream *in = sopen("f", "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(sgetc(in), 's');
  Stream *out = sopen("f", "ab");
  const std::string more(300000, 'm');
  swrite(out, more.data(), more.size());
  sclose(out);
#ifdef _WIN32
  EXPECT_EQ(readall(in, 1000), "tart\n");
#else
  EXPECT_EQ(readall(in, 1000), "tart\n" + more);
#endif
  sclose(in);
}

// The streams' own formatter gives exactly the C library's bytes and length,
// also when the buffer is too small or there is none.
#define SAMEFORMAT(...)                                                     \
  do {                                                                      \
    for (size_t size : {0, 1, 4, 64}) {                                     \
      char got[64] = "untouched", want[64] = "untouched";                   \
      size_t n = sformat(size ? got : nullptr, size, __VA_ARGS__);          \
      int m = snprintf(size ? want : nullptr, size, __VA_ARGS__);           \
      EXPECT_EQ(n, (size_t)m) << #__VA_ARGS__;                              \
      EXPECT_STREQ(got, want) << #__VA_ARGS__ << " in " << size << " bytes"; \
    }                                                                       \
  } while (0)

TEST(Stream, FormatterMatchesTheCLibrary) {
  SAMEFORMAT("plain text");
  SAMEFORMAT("%s: %s\n", "qtap", "Cannot write standard output");
  SAMEFORMAT("[%s][%5s][%-5s|]", "", "ab", "cd");
  SAMEFORMAT("%d %d %d %i", 0, -1, INT_MAX, INT_MIN);
  SAMEFORMAT("%u %u %x %X", 0u, UINT_MAX, 0xBEEFu, 0xBEEFu);
  SAMEFORMAT("%ld %ld %lu %zu", LONG_MIN, LONG_MAX, ULONG_MAX, (size_t)-1);
  SAMEFORMAT("\\x%02X \\x%02X %05d %-4d| %4u", 0x7, 0xAB, -42, 7, 12345u);
  SAMEFORMAT("%c%c%c %%d 100%%", 'a', 0xE9, ' ');
}

TEST(Stream, LongMessagesGoOutWhole) {
  TempDir dir;
  std::string word(5000, 'w');
  Stream *f = sopen("out", "wt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sprint(f, "%s\n%s", word.c_str(), word.c_str()), 0);
  ASSERT_EQ(sclose(f), 0);
  EXPECT_EQ(readfile("out"), word + "\r\n" + word);
}

TEST(Alloc, HookFailsExactlyTheNthAllocation) {
  pfailalloc(3);
  void *p1 = palloc(1), *p2 = palloc(1), *p3 = palloc(1), *p4 = palloc(1);
  EXPECT_NE(p1, nullptr);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(p3, nullptr);
  EXPECT_NE(p4, nullptr);
  for (void *p : {p1, p2, p4}) pfree(p);
  pfailalloc(0);
}

}  // namespace
