// The streams' fast block paths against their byte-at-a-time rules, at
// every buffer boundary, and their failures.
#include <errno.h>
#include <gtest/gtest.h>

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

TEST(Stream, InputMatchesTheByteRulesAtEveryBoundary) {
  TempDir dir;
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

TEST(Stream, CopyStopsAtAFailedWrite) {
  TempDir dir;
  writefile("in", std::string(5 * FILEBUF, '\n'));
  Stream *f = sopen("in", "rb");
  Stream *g = sopen("/dev/full", "wt");
  EXPECT_EQ(scopy(f, g), -1);
  sclose(f);
  EXPECT_EQ(sclose(g), -1);
}

TEST(Stream, FailedWritesAreReportedAndStay) {
  Stream *f = sopen("/dev/full", "wt");
  ASSERT_NE(f, nullptr);
  std::string big(3 * FILEBUF, 'x');
  EXPECT_EQ(swrite(f, big.data(), big.size()), -1);
  EXPECT_EQ(sputc('y', f), -1);
  EXPECT_EQ(sflush(f), -1);
  EXPECT_EQ(sclose(f), -1);

  f = sopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sputs("fits in the buffer", f), 0);
  EXPECT_EQ(sclose(f), -1);  // the failure shows at the flush
}

TEST(Stream, OpenModesAndLimits) {
  TempDir dir;
  EXPECT_EQ(sopen("missing", "r"), nullptr);
  EXPECT_EQ(sopen("x", "q"), nullptr);
  mkdir("adir", 0777);
  EXPECT_EQ(sopen("adir", "w"), nullptr);
  // A directory is refused for reading too, as a stream and as standard
  // input, which stays where it was.
  EXPECT_EQ(sopen("adir", "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(sreopen(instream, "adir", "rt"), -1);
  EXPECT_EQ(fcntl(0, F_GETFD), 0) << "handle 0 untouched";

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
