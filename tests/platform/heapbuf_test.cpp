// The shared streams built as on DOS, where every buffer comes from
// rawalloc at its stream's first use: a program takes no buffer it does
// not use, and when rawalloc has nothing the standard streams still give
// every byte, through the image's small buffers. The streams run on
// handles in memory (this file is their backend), and each case in a
// child process of its own, as the standard streams' buffers are taken
// once in a process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform.h"
#include "sbufs.h"
#include "sysio.h"
#include "textrules.h"

namespace {

// Handle 0 reads input (at most readmax bytes a read); 1, 2 and 3 append
// to out[h], handle 1 to out[3] once it is made a duplicate of 3.
std::string input;
size_t inpos, readmax = 1 << 20;
std::string out[4];
int one = 1;

// rawalloc's requests, and whether it has memory.
std::vector<unsigned long> asked;
bool nomem;

}  // namespace

int hopen(const char *, int) { return -1; }
long hread(int h, void *p, unsigned long n) {
  if (h != 0) return -1;
  size_t k = input.size() - inpos;
  if (k > n) k = n;
  if (k > readmax) k = readmax;
  memcpy(p, input.data() + inpos, k);
  inpos += k;
  return (long)k;
}
int hwrite(int h, const void *p, unsigned long n) {
  if (h < 1 || h > 3) return -1;
  if (h == 1) h = one;
  out[h].append(static_cast<const char *>(p), n);
  return 0;
}
int hclose(int) { return 0; }
int hdup2(int from, int to) {
  if (from != 3 || to != 1) return -1;
  one = 3;
  return 0;
}
int hsame(int, int, int) { return 0; }
long long hlimit(int) { return -1; }
void *rawalloc(unsigned long n) {
  asked.push_back(n);
  return nomem ? nullptr : malloc(n);
}
void rawfree(void *p) { free(p); }

namespace {

// Runs body in a child process, whose streams are as at a program's
// start; the child ends with 0 when body gives an empty text, else says
// the text and ends with 1.
void inchild(std::string (*body)()) {
  EXPECT_EXIT(
      {
        std::string why = body();
        if (!why.empty()) fprintf(stderr, "%s\n", why.c_str());
        _exit(why.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

std::string shown(const std::string &s) {
  std::string r;
  for (unsigned char c : s) {
    char b[8];
    snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    r += b;
  }
  return r;
}

TEST(HeapBuffers, EachStreamTakesItsBufferAtItsFirstUse) {
  inchild([]() -> std::string {
    // Standard error is unbuffered: a message takes nothing.
    sputs("message\n", errstream);
    if (!asked.empty()) return "standard error took a buffer";
    if (out[2] != "message\r\n") return "standard error wrote " + shown(out[2]);
    input = "line\r\n";
    if (sgetc(instream) != 'l' || asked.size() != 1 || asked[0] != STDBUF) return "no input buffer";
    sputs("x\n", outstream);
    if (asked.size() != 2 || asked[1] != OUTBUF) return "no output buffer";
    if (!out[1].empty()) return "output written before the flush";
    sputs("y\n", outstream);
    sflush(outstream);
    if (asked.size() != 2) return "a buffer taken twice";
    return out[1] == "x\r\ny\r\n" ? "" : "output " + shown(out[1]);
  });
}

// Output pointed elsewhere before it was first used goes there whole.
TEST(HeapBuffers, OutputPointedElsewhereBeforeItsFirstUse) {
  inchild([]() -> std::string {
    if (pdup2(3, 1) < 0) return "pdup2 failed";
    if (!asked.empty()) return "pdup2 took a buffer";
    sprint(outstream, "%s\n", "moved");
    sflush(outstream);
    return out[3] == "moved\r\n" ? "" : "output " + shown(out[3]);
  });
}

// With memory and without: the copy of standard input to standard output
// and the reads of it give the bytes of the text rules, across the small
// buffers' ends too.
TEST(HeapBuffers, WithoutMemoryTheSmallBuffersGiveEveryByte) {
  std::string mixed;  // CR, LF and CR LF at every place
  unsigned v = 7;
  for (int i = 0; i < 3000; i++) {
    v = v * 1103515245 + 12345;
    mixed += "ab\r\n\n"[(v >> 16) % 5];
  }
  const std::string &m = mixed;
  const std::string crat511 = std::string(511, 'a') + "\r\nb\n", eof = std::string(700, 'c') + "\x1A" + "d";
  for (bool none : {false, true}) {
    for (const std::string *in : {&m, &crat511, &eof}) {
      SCOPED_TRACE(testing::Message() << (none ? "no memory, " : "memory, ") << in->size() << " bytes");
      nomem = none;
      input = *in;
      readmax = 300;
      inchild([]() -> std::string {
        if (scopy(instream, outstream) < 0 || sflush(outstream) < 0) return "the copy failed";
        if (nomem && asked.size() != 2) return "rawalloc not asked";
        std::string want = textout(textin(input));
        return out[1] == want ? "" : "copy " + shown(out[1].substr(0, 80)) + "...";
      });
      inchild([]() -> std::string {
        std::string got;
        char b[700];
        size_t n;
        while ((n = sread(instream, b, sizeof b)) > 0) got.append(b, n);
        return got == textin(input) ? "" : "read " + shown(got.substr(0, 80)) + "...";
      });
    }
  }
  nomem = false;
}

}  // namespace
