// The host's vector loops under the streams' text rules: SSE2, which every
// x86-64 has, and AVX2 where the CPU has it. Each takes over the part of a
// translation that whole blocks allow and leaves the rest, from the first
// byte its block rules do not decide, to the plain loop in stream.cpp, which
// is the reference that the tests check every one of these against.
#include "sysio.h"

#if defined(QTAP_VECTOR)

#include <cpuid.h>
#include <immintrin.h>
#include <stdint.h>

namespace {

// ------------------------------------------------------ SSE2, 16 bytes

void crlf16(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
            unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m128i lf = _mm_set1_epi8('\n');
  // A block of 16 bytes is stored whole; an LF in it becomes a CR, and the
  // bytes from the LF on are stored again one place further on. A block
  // without LF stores the same way past its end, where the next block's
  // bytes go, so no branch depends on where the line ends. Blocks with more
  // than one LF go byte by byte.
  while (pend - p >= 32 && qend - q >= 33) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    if (m & (m - 1)) {
      for (int k = 0; k < 16; k++) {
        if (p[k] == '\n') *q++ = '\r';
        *q++ = p[k];
      }
      p += 16;
      continue;
    }
    unsigned i = (unsigned)__builtin_ctz(m | 0x10000);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
    q[i] = '\r';
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
    p += 16;
    q += 16 + (m != 0);
  }
  *pp = p;
  *qq = q;
}

void textin16(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
              unsigned char *qend, int lfout) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m128i vcr = _mm_set1_epi8('\r');
  const __m128i vlf = _mm_set1_epi8(lfout ? '\n' : 0x1A);
  const __m128i vsub = _mm_set1_epi8(0x1A);
  // A block passes whole when it holds no 0x1A and each CR in it is
  // followed by an LF and each LF preceded by a CR: a CR LF pair stays a
  // CR LF pair on a text output. Without translated output, vlf looks for
  // 0x1A as well, so that only a block without CR passes.
  while (pend - p >= 32 && qend - q >= 33) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned mcr = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vcr));
    unsigned mlf = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf));
    unsigned msub = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vsub));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
    if (!msub && (mcr << 1) == mlf) {
      p += 16;
      q += 16;
      continue;
    }
    if (lfout && !msub && !mcr && !(mlf & (mlf - 1))) {
      // One lone LF gains its CR, as in crlf16.
      unsigned i = (unsigned)__builtin_ctz(mlf);
      q[i] = '\r';
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 1),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
      p += 16;
      q += 17;
      continue;
    }
    unsigned i = (unsigned)__builtin_ctz(mcr | mlf | msub);
    p += i;
    q += i;
    break;
  }
  *pp = p;
  *qq = q;
}

// ------------------------------------------------------ AVX2, 64 bytes

// For each set of LFs in 8 bytes (bit k: byte k), the byte shuffle that
// spreads the 8 bytes out with a CR (byte 8 of the source) before each LF.
struct Spread {
  alignas(16) unsigned char shuf[256][16];
};

constexpr Spread makespread() {
  Spread s{};
  for (int m = 0; m < 256; m++) {
    int o = 0;
    for (int k = 0; k < 8; k++) {
      if (m & (1 << k)) s.shuf[m][o++] = 8;
      s.shuf[m][o++] = (unsigned char)k;
    }
    while (o < 16) s.shuf[m][o++] = 0x80;
  }
  return s;
}

constexpr Spread spread = makespread();

#define AVX2 __attribute__((target("avx2,popcnt")))

// The bytes of a and b (64 in all) that equal c, as a mask.
AVX2 inline uint64_t mask64(__m256i a, __m256i b, __m256i c) {
  uint32_t lo = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c));
  uint32_t hi = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c));
  return lo | (uint64_t)hi << 32;
}

// Writes the 32 bytes at p (held in a) to q with a CR before each byte
// whose bit is set in e: 32 + popcount(e) bytes, then garbage up to q + 65
// where the next block's bytes go; reads up to p + 64. With at most one
// bit, the block is stored whole, and again from that byte on one place
// further with the CR before it, so that no branch depends on where a line
// ends. With more, each group of 8 bytes is shuffled out through the table,
// to a place counted from e alone, so that no group waits for the one
// before.
AVX2 inline void put32(const unsigned char *p, __m256i a, uint32_t e, unsigned char *q) {
  if (e & (e - 1)) {
    const __m128i cr = _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, '\r', 0, 0, 0, 0, 0, 0, 0, 0);
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
      unsigned m = (e >> (8 * g)) & 0xFF;
      size_t at = 8 * (size_t)g + (size_t)__builtin_popcount(e & ((1u << (8 * g)) - 1));
      __m128i x = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * g)), cr);
      __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(spread.shuf[m]));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q + at), _mm_shuffle_epi8(x, s));
    }
    return;
  }
  size_t i = (size_t)__builtin_ctzll(e | (uint64_t)1 << 32);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
  q[i] = '\r';
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + i + 1),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)));
}

// Both halves of a 64-byte block through put32, or, without any bit in e,
// stored as they are: q gets 64 + popcount(e) bytes and garbage up to q + 129.
AVX2 inline void put64(const unsigned char *p, __m256i a, __m256i b, uint64_t e,
                       unsigned char *q) {
  if (!e) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
    return;
  }
  put32(p, a, (uint32_t)e, q);
  put32(p + 32, b, (uint32_t)(e >> 32), q + 32 + (size_t)__builtin_popcount((uint32_t)e));
}

// A step takes 64 bytes, reads up to 32 past them and writes up to 129
// bytes; the 97th byte tells whether a CR at the block's end has its LF.
constexpr long AVXIN = 97, AVXOUT = 129;

AVX2 void crlf32(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                 unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m256i lf = _mm256_set1_epi8('\n');
  while (pend - p >= AVXIN && qend - q >= AVXOUT) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    uint64_t m = mask64(a, b, lf);
    put64(p, a, b, m, q);
    p += 64;
    q += 64 + (size_t)__builtin_popcountll(m);
  }
  *pp = p;
  *qq = q;
}

// Text input: a CR LF pair passes as it is on a text output and a lone LF
// gains its CR; without translated output only CR-free blocks pass. At the
// first CR that is not followed by an LF the bytes before it pass, the CR
// is dropped and the byte after it passes; the plain loop takes over at a
// 0x1A.
AVX2 void textin32(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                   unsigned char *qend, int lfout) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m256i vcr = _mm256_set1_epi8('\r');
  const __m256i vlf = _mm256_set1_epi8('\n');
  const __m256i vsub = _mm256_set1_epi8(0x1A);
  uint64_t carry = 0;  // the block before ended with the CR of a pair
  while (pend - p >= AVXIN && qend - q >= AVXOUT) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(a, vcr), _mm256_cmpeq_epi8(a, vsub)),
        _mm256_or_si256(_mm256_cmpeq_epi8(b, vcr), _mm256_cmpeq_epi8(b, vsub)));
    uint64_t mlf = lfout ? mask64(a, b, vlf) : 0;
    if (_mm256_testz_si256(special, special)) {
      // Neither CR nor 0x1A: every LF is a lone one, but for the first if
      // the block before ended with its CR.
      uint64_t e = mlf & ~carry;
      put64(p, a, b, e, q);
      p += 64;
      q += 64 + (size_t)__builtin_popcountll(e);
      carry = 0;
      continue;
    }
    uint64_t mcr = mask64(a, b, vcr);
    uint64_t msub = mask64(a, b, vsub);
    uint64_t bad = msub | mcr, e = 0;
    if (lfout) {
      bad = msub | (mcr & ~(mlf >> 1 | (uint64_t)(p[64] == '\n') << 63));
      e = mlf & ~(mcr << 1 | carry);
    }
    put64(p, a, b, e, q);
    if (bad) {
      // A pair never straddles the cut: the byte before a bad one is no CR
      // of a pair, or it would be bad itself.
      int n = __builtin_ctzll(bad);
      p += n;
      q += n + __builtin_popcountll(e & (((uint64_t)1 << n) - 1));
      carry = 0;
      // A CR that is dropped here leaves its byte to go out as it is; a
      // 0x1A, after a CR or not, ends the input in the plain loop.
      if (*p != '\r' || p[1] == 0x1A) break;
      *q++ = p[1];
      p += 2;
      continue;
    }
    p += 64;
    q += 64 + (size_t)__builtin_popcountll(e);
    carry = mcr >> 63;
  }
  // The plain loop takes a pair whole: a CR whose LF is still ahead goes
  // back to it.
  if (carry) {
    p--;
    q--;
  }
  *pp = p;
  *qq = q;
}

}  // namespace

int vwidest() {
  static int widest;
  if (!widest) {
    // AVX2 needs the CPU to have it (and POPCNT) and the system to save
    // the wide registers (XCR0 bits 1 and 2).
    unsigned a, b, c, d;
    widest = 16;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX) && (c & bit_POPCNT)) {
      unsigned lo, hi;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      if ((lo & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2)) widest = 32;
    }
  }
  return widest;
}

void vcrlf(int width, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
           unsigned char *qend) {
  if (width == 32) crlf32(pp, pend, qq, qend);
  else crlf16(pp, pend, qq, qend);
}

void vtextin(int width, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
             unsigned char *qend, int lfout) {
  if (width == 32) textin32(pp, pend, qq, qend, lfout);
  else textin16(pp, pend, qq, qend, lfout);
}

#endif
