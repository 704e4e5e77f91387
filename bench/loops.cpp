// The vector loops' own speed: each level the CPU runs (SSE2, SSSE3,
// AVX2) on each kind of input that bench/copy.sh copies, against memcpy of
// the same bytes in the same run (the least any translation does) and the
// plain byte loop (the streams' reference). Both roads: a named file to a
// text output (each LF as CR LF) and standard input to a text output (CR
// dropped, lone LF as CR LF). Prints GB/s of input, the best of ROUNDS
// timings taken in turns, twice:
//  - hot: the same 64 KiB, in the cache, again and again for about 20 ms;
//    the branch predictor comes to know the bytes, as it never does in a
//    copy;
//  - fresh: each 64 KiB the next of 16 MiB, copied into the buffer first
//    as a read would copy it (the copy is not timed), as in a copy.
//
//   loops [ROUNDS]      (default 9)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sysio.h"

namespace {

constexpr size_t IN = 64 << 10, ALL = 16 << 20;
unsigned char in[IN + 64], out[2 * IN + 256];
unsigned char *all;  // ALL bytes of the kind, for the fresh timings

unsigned long long seed = 1;
unsigned next() {
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return (unsigned)(seed >> 33);
}

// Fills buf with size bytes of one kind, as bench/copy.sh makes them.
void make(const char *kind, unsigned char *buf, size_t size) {
  size_t n = 0;
  unsigned long num = 10000000;
  while (n < size) {
    if (!strcmp(kind, "text") || !strcmp(kind, "crlf")) {
      for (unsigned k = 9 + next() % 61; k-- && n < size;)
        buf[n++] = (unsigned char)(32 + next() % 95);
      if (kind[0] == 'c' && n < size) buf[n++] = '\r';
      if (n < size) buf[n++] = '\n';
    } else if (!strcmp(kind, "seq")) {
      char line[24];
      int k = snprintf(line, sizeof line, "%lu\n", num++);
      for (int i = 0; i < k && n < size; i++) buf[n++] = (unsigned char)line[i];
    } else if (!strcmp(kind, "long")) {
      for (unsigned k = 4095; k-- && n < size;) buf[n++] = (unsigned char)(32 + next() % 95);
      if (n < size) buf[n++] = '\n';
    } else if (!strcmp(kind, "lf")) {
      buf[n++] = '\n';
    } else {
      unsigned c = next() % 255;
      buf[n++] = (unsigned char)(c < 0x1A ? c : c + 1);
    }
  }
}

// The plain loops of stream.cpp, for text output and for text input to
// text output, without their vector steps.
void plaincrlf(const unsigned char **pp, const unsigned char *pend, unsigned char **qq) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  while (p < pend) {
    if (*p == '\n') *q++ = '\r';
    *q++ = *p++;
  }
  *pp = p;
  *qq = q;
}

void plaintextin(const unsigned char **pp, const unsigned char *pend, unsigned char **qq) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  while (pend - p >= 2) {
    int c = *p++;
    if (c == '\r') c = *p++;
    if (c == '\n') *q++ = '\r';
    *q++ = (unsigned char)c;
  }
  *pp = p;
  *qq = q;
}

// Text input to a text output as stream.cpp translates it: the vector
// loop, and where it leaves a byte to the byte rules, one step of them and
// the vector loop again.
void textin(int level, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
            unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  for (;;) {
    vtextin(level, &p, pend, &q, qend, 1);
    if (pend - p < 256) break;
    int c = *p++;
    if (c == '\r') c = *p++;
    if (c == '\n') *q++ = '\r';
    *q++ = (unsigned char)c;
  }
  *pp = p;
  *qq = q;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// One translation of in[] by way (0 memcpy, 1 plain loop, 2 and up the
// vector level way - 1) on road (0 text output, 1 text input to text
// output); gives the input bytes taken. A vector loop leaves a few bytes
// at the end to the plain loop, and text input stops at a CR whose next
// byte is not there: those are not counted.
size_t once(int way, int road) {
  const unsigned char *p = in;
  unsigned char *q = out;
  if (way == 0) {
    memcpy(out, in, IN);
    return IN;
  }
  if (way == 1) {
    if (road == 0) plaincrlf(&p, in + IN, &q);
    else plaintextin(&p, in + IN, &q);
  } else if (road == 0) {
    vcrlf(way - 1, &p, in + IN, &q, out + sizeof out);
  } else {
    textin(way - 1, &p, in + IN, &q, out + sizeof out);
  }
  return (size_t)(p - in);
}

}  // namespace

// The GB/s of way on road, the best of rounds: hot on in[] as it is, or
// fresh from all[].
double speed(int way, int road, int rounds, int fresh) {
  double best = 0;
  for (int r = 0; r < rounds; r++) {
    double t = 0;
    size_t bytes = 0;
    if (!fresh) {
      double t0 = now();
      do {
        for (int i = 0; i < 16; i++) {
          bytes += once(way, road);
          __asm__ volatile("" : : "r"(out) : "memory");
        }
        t = now() - t0;
      } while (t < 0.02);
    } else {
      for (size_t at = 0; at < ALL; at += IN) {
        memcpy(in, all + at, IN);
        double t0 = now();
        bytes += once(way, road);
        __asm__ volatile("" : : "r"(out) : "memory");
        t += now() - t0;
      }
    }
    double gbs = (double)bytes / t / 1e9;
    if (gbs > best) best = gbs;
  }
  return best;
}

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 9;
  all = static_cast<unsigned char *>(malloc(ALL));
  if (!all) return 1;
  const char *kinds[] = {"text", "crlf", "seq", "long", "lf", "random"};
  const char *labels[] = {"text, lines 10-70", "CR LF text", "lines of 8 (seq)", "lines of 4 KB",
                          "all LF", "random bytes"};
  const char *ways[] = {"memcpy", "plain", "SSE2", "SSSE3", "AVX2"};
  int nways = 2 + vbest();
  for (int fresh = 0; fresh < 2; fresh++) {
    printf("%s", fresh ? "\n" : "");
    printf("GB/s of input, %s, best of %d; the CPU runs up to %s\n",
           fresh ? "fresh (each 64 KiB new, as in a copy)" : "hot (the same 64 KiB)", rounds,
           ways[nways - 1]);
    printf("%-20s %-7s", "input", "road");
    for (int w = 0; w < nways; w++) printf(" %7s", ways[w]);
    printf("\n");
    for (int k = 0; k < 6; k++) {
      make(kinds[k], all, ALL);
      for (int road = 0; road < 2; road++) {
        double best[5];
        for (int w = 0; w < nways; w++) {
          memcpy(in, all, IN);
          best[w] = speed(w, road, rounds, fresh);
        }
        printf("%-20s %-7s", labels[k], road ? "stdin" : "file");
        for (int w = 0; w < nways; w++) printf(" %7.2f", best[w]);
        printf("\n");
      }
    }
  }
  return 0;
}
