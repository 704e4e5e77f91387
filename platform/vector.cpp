// The host's vector loops under the streams' text rules, at three levels
// chosen at run time: SSE2, which every x86-64 has, in blocks of 16 bytes;
// SSSE3, whose byte shuffle spreads a group of 8 bytes with a CR before
// each LF in one step, in blocks of 16; and AVX2 where the CPU has it, in
// blocks of 64. Each takes over the part of a translation that whole blocks
// allow and leaves the rest, from the first byte its block rules do not
// decide, to the plain loop in stream.cpp, which is the reference that the
// tests check every one of these against.
#include "sysio.h"

#if defined(QTAP_VECTOR)

#include <cpuid.h>
#include <immintrin.h>
#include <stdint.h>

namespace {

// The steps of a loop are inlined into it whatever their size: a step on
// its own would pass its vectors through memory.
#define STEP __attribute__((always_inline)) inline

// Byte shuffles for a group of 8 bytes held with a CR in byte 8 after it.
// Rows 0 to 255: for each set of LFs (bit k: byte k), the 8 bytes spread
// out with the CR before each LF. Rows 256 to 511: for each set of bytes to
// drop, the other bytes closed up. The places after a row's bytes give 0;
// len holds how many bytes each row gives, and ones the bits of a byte.
struct Shuffles {
  alignas(16) unsigned char shuf[512][16];
  unsigned char len[512];
  unsigned char ones[256];
};

constexpr Shuffles makeshuffles() {
  Shuffles s{};
  for (int m = 0; m < 256; m++) {
    int o = 0;
    for (int k = 0; k < 8; k++) {
      if (m & (1 << k)) s.shuf[m][o++] = 8;
      s.shuf[m][o++] = (unsigned char)k;
    }
    s.len[m] = (unsigned char)o;
    s.ones[m] = (unsigned char)(o - 8);
    while (o < 16) s.shuf[m][o++] = 0x80;
    o = 0;
    for (int k = 0; k < 8; k++)
      if (!(m & (1 << k))) s.shuf[256 + m][o++] = (unsigned char)k;
    s.len[256 + m] = (unsigned char)o;
    while (o < 16) s.shuf[256 + m][o++] = 0x80;
  }
  return s;
}

constexpr Shuffles shuffles = makeshuffles();

// The row of a group with the LFs e to spread and the CRs d to drop: a
// group that has both takes e's (the loops stop at its first CR to drop).
// Without any CR to drop the row is e itself.
STEP unsigned row(unsigned e, unsigned d) { return e ? e : d ? 256 + d : 0; }

// The text input rules on one block, from its masks (bit k: byte k) of CR,
// LF (none without translated output) and 0x1A, and the next byte's. With
// translated output a CR LF pair stays as it is, a lone LF gains a CR (but
// an LF at bit 0 when carry says that the block before ended with the CR
// of its pair), and a CR before any other byte but CR and 0x1A is dropped;
// without it, every CR before such a byte is dropped, the CR of a pair too.
// Gives the LFs that gain a CR (e), the CRs dropped (d), the CRs of pairs
// (pair), and the bytes that the block's rules do not decide (bad): a
// 0x1A, a CR before a CR or a 0x1A, and the first CR to drop in a group of
// 8 that also holds an LF to spread. The bytes before the first bad one
// come out right; at a bad CR the byte rules decide.
struct Textmasks {
  uint64_t e, d, pair, bad;
};

STEP Textmasks textmasks(uint64_t mcr, uint64_t mlf, uint64_t msub, int next, int bits,
                         uint64_t carry, int lfout) {
  const int top = bits - 1;
  const uint64_t crnext = mcr >> 1 | (uint64_t)(next == '\r') << top;
  const uint64_t subnext = msub >> 1 | (uint64_t)(next == 0x1A) << top;
  const uint64_t lfnext = lfout ? mlf >> 1 | (uint64_t)(next == '\n') << top : 0;
  Textmasks t;
  t.e = mlf & ~(mcr << 1 | carry);
  if (!msub && !(mcr & ~lfnext)) {
    // Pairs only, as in a text with CR LF line ends.
    t.pair = mcr;
    t.d = t.bad = 0;
    return t;
  }
  t.pair = mcr & lfnext;
  t.d = mcr & ~t.pair & ~crnext & ~subnext;
  t.bad = msub | (mcr & ~t.pair & ~t.d);
  // The groups of 8 with both: the high bit of each byte of a mask that is
  // not 0, spread to the whole byte.
  const uint64_t lo7 = 0x7F7F7F7F7F7F7F7Full, hi = 0x8080808080808080ull;
  uint64_t both = (t.e | ((t.e & lo7) + lo7)) & (t.d | ((t.d & lo7) + lo7)) & hi;
  uint64_t dm = t.d & ((both >> 7) * 0xFF);
  t.bad |= dm & (0 - dm);
  return t;
}

// The byte rules at p, where a block's rules stop (a bad byte, or a CR to
// drop), all before it written up to q: a CR before any byte but 0x1A is
// dropped and the byte after it passes without a CR test, written at q;
// gives 1 then, for the loop to go on 2 bytes further in and 1 out. At a
// 0x1A, or a CR before one, gives 0: the plain loop takes over at p.
STEP int cutcr(const unsigned char *p, unsigned char *q) {
  if (*p != '\r' || p[1] == 0x1A) return 0;
  *q = p[1];
  return 1;
}

// Where a text input loop ends, at p and q: the plain loop takes a pair
// whole, so a CR whose LF is still ahead (carry) goes back to it.
STEP void textend(const unsigned char *p, unsigned char *q, uint64_t carry,
                  const unsigned char **pp, unsigned char **qq) {
  if (carry) {
    p--;
    q--;
  }
  *pp = p;
  *qq = q;
}

// ------------------------------------------------------ SSE2, 16 bytes

// Stores the 16 bytes at p (held in v) at q with a CR before each byte
// whose bit is set in e: the block is stored whole, and at each such byte
// the rest of it again one place further on, behind the CR; a block of
// nothing but such bytes is interleaved with CRs. Gives 16 + popcount(e);
// writes garbage after that up to q + 48, reads up to p + 31.
STEP size_t spread16(const unsigned char *p, __m128i v, unsigned e, unsigned char *q) {
  if (e == 0xFFFF) {
    const __m128i cr = _mm_set1_epi8('\r');
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_unpacklo_epi8(cr, v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), _mm_unpackhi_epi8(cr, v));
    return 32;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
  size_t j = 0;
  for (; e; e &= e - 1, j++) {
    size_t i = (size_t)__builtin_ctz(e);
    q[i + j] = '\r';
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + j + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
  }
  return 16 + j;
}

void crlf16(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
            unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m128i lf = _mm_set1_epi8('\n');
  while (pend - p >= 32 && qend - q >= 48) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    q += spread16(p, v, m, q);
    p += 16;
  }
  *pp = p;
  *qq = q;
}

// Text input, with the rules of textmasks and cutcr; a CR to drop stops
// the block here, as a bad byte does.
template <int lfout>
void textin16(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
              unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m128i vcr = _mm_set1_epi8('\r');
  const __m128i vlf = _mm_set1_epi8('\n');
  const __m128i vsub = _mm_set1_epi8(0x1A);
  unsigned carry = 0;  // the block before ended with the CR of a pair
  while (pend - p >= 32 && qend - q >= 48) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned mcr = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vcr));
    unsigned msub = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vsub));
    unsigned mlf = lfout ? (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf)) : 0;
    if (!(mcr | msub)) {
      unsigned e = mlf & ~carry;
      if (e) q += spread16(p, v, e, q);
      else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
        q += 16;
      }
      p += 16;
      carry = 0;
      continue;
    }
    Textmasks t = textmasks(mcr, mlf, msub, p[16], 16, carry, lfout);
    unsigned bad = (unsigned)(t.bad | t.d);
    if (bad) {
      unsigned n = (unsigned)__builtin_ctz(bad);
      unsigned e = (unsigned)t.e & ((1u << n) - 1);
      spread16(p, v, e, q);
      p += n;
      q += n + (unsigned)__builtin_popcount(e);
      carry = 0;
      if (!cutcr(p, q)) break;
      p += 2;
      q++;
      continue;
    }
    q += spread16(p, v, (unsigned)t.e, q);
    p += 16;
    carry = (unsigned)t.pair >> 15;
  }
  textend(p, q, carry, pp, qq);
}

// ----------------------------------------------------- SSSE3, 16 bytes

#define SSSE3 __attribute__((target("ssse3")))

// The 8 bytes at p with a CR in byte 8, shuffled through row r to q.
SSSE3 STEP void put8(const unsigned char *p, unsigned r, unsigned char *q) {
  const __m128i cr = _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, '\r', 0, 0, 0, 0, 0, 0, 0, 0);
  __m128i x = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), cr);
  __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(shuffles.shuf[r]));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_shuffle_epi8(x, s));
}

// The 16 bytes at p through the rows r0 and r1 of their groups to q; gives
// how many bytes they make, and writes garbage after them up to q + 32.
// The second group's place is counted from the first's row alone.
SSSE3 STEP size_t put16(const unsigned char *p, unsigned r0, unsigned r1, unsigned char *q) {
  size_t n0 = shuffles.len[r0];
  put8(p, r0, q);
  put8(p + 8, r1, q + n0);
  return n0 + shuffles.len[r1];
}

SSSE3 void crlf16s(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                   unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m128i lf = _mm_set1_epi8('\n');
  while (pend - p >= 16 && qend - q >= 32) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    q += put16(p, m & 0xFF, m >> 8, q);
    p += 16;
  }
  *pp = p;
  *qq = q;
}

// Text input, with the rules of textmasks and cutcr, every group through
// its row.
template <int lfout>
SSSE3 void textin16s(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                     unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  const __m128i vcr = _mm_set1_epi8('\r');
  const __m128i vlf = _mm_set1_epi8('\n');
  const __m128i vsub = _mm_set1_epi8(0x1A);
  unsigned carry = 0;  // the block before ended with the CR of a pair
  while (pend - p >= 17 && qend - q >= 32) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned mcr = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vcr));
    unsigned msub = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vsub));
    unsigned mlf = lfout ? (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf)) : 0;
    if (!(mcr | msub)) {
      unsigned e = mlf & ~carry;
      q += put16(p, e & 0xFF, e >> 8, q);
      p += 16;
      carry = 0;
      continue;
    }
    Textmasks t = textmasks(mcr, mlf, msub, p[16], 16, carry, lfout);
    unsigned e = (unsigned)t.e, d = (unsigned)t.d;
    size_t n = put16(p, row(e & 0xFF, d & 0xFF), row(e >> 8, d >> 8), q);
    if (t.bad) {
      unsigned k = (unsigned)__builtin_ctz((unsigned)t.bad);
      unsigned below = (1u << k) - 1;
      p += k;
      q += k + shuffles.ones[e & below & 0xFF] + shuffles.ones[(e & below) >> 8] -
           shuffles.ones[d & below & 0xFF] - shuffles.ones[(d & below) >> 8];
      carry = 0;
      if (!cutcr(p, q)) break;
      p += 2;
      q++;
      continue;
    }
    p += 16;
    q += n;
    carry = (unsigned)t.pair >> 15;
  }
  textend(p, q, carry, pp, qq);
}

// ------------------------------------------------------ AVX2, 64 bytes

#define AVX2 __attribute__((target("avx2,popcnt")))

// The bytes of a and b (64 in all) that equal c, as a mask.
AVX2 STEP uint64_t mask64(__m256i a, __m256i b, __m256i c) {
  uint32_t lo = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c));
  uint32_t hi = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c));
  return lo | (uint64_t)hi << 32;
}

// One half (h 0 or 1) of the 64-byte block at p, the half held in a, to
// its place from q, with a CR before each byte whose bit is set in e and
// without those whose bit is set in d: the half's bytes, then garbage up
// to q + 129 where the next block's bytes go; reads up to p + 96. With one
// bit at most in the half's e and d together, the half is stored whole,
// and again from that byte on one place further with the CR before it, or
// from the byte after it one place back, so that no branch depends on
// where a line ends or which it is. Otherwise each group of 8 bytes is
// shuffled through its row, to a place counted from e and d alone, so
// that no group waits for the one before.
AVX2 STEP void puthalf(const unsigned char *p, __m256i a, uint64_t e, uint64_t d, int h,
                     unsigned char *q) {
  uint32_t eh = (uint32_t)(e >> (32 * h)), dh = (uint32_t)(d >> (32 * h)), oh = eh | dh;
  if (oh & (oh - 1)) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
      int at = 32 * h + 8 * g;
      uint64_t below = ((uint64_t)1 << at) - 1;
      put8(p + at, row((unsigned)(e >> at) & 0xFF, (unsigned)(d >> at) & 0xFF),
           q + at + __builtin_popcountll(e & below) - __builtin_popcountll(d & below));
    }
    return;
  }
  if (h) q += 32 + __builtin_popcount((uint32_t)e) - __builtin_popcount((uint32_t)d);
  p += 32 * h;
  size_t i = (size_t)__builtin_ctzll(oh | (uint64_t)1 << 32), spread = dh == 0;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
  q[i] = '\r';
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + i + spread),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 1 - spread)));
}

// The 64-byte block at p (held in a and b) to q through puthalf, or as it
// is without any bit in e or d, or as 64 CR LF pairs when every byte is an
// LF to spread: q gets 64 + popcount(e) - popcount(d) bytes and garbage up
// to q + 129.
AVX2 STEP void put64(const unsigned char *p, __m256i a, __m256i b, uint64_t e, uint64_t d,
                       unsigned char *q) {
  if (!(e | d)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
    return;
  }
  if (!~e) {
    const __m256i crlf = _mm256_set1_epi16(0x0A0D);
    for (int k = 0; k < 4; k++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32 * k), crlf);
    return;
  }
  puthalf(p, a, e, d, 0, q);
  puthalf(p, b, e, d, 1, q);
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
    put64(p, a, b, m, 0, q);
    p += 64;
    q += 64 + (size_t)__builtin_popcountll(m);
  }
  *pp = p;
  *qq = q;
}

// Text input, with the rules of textmasks and cutcr.
template <int lfout>
AVX2 void textin32(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                   unsigned char *qend) {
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
      put64(p, a, b, e, 0, q);
      p += 64;
      q += 64 + (size_t)__builtin_popcountll(e);
      carry = 0;
      continue;
    }
    Textmasks t = textmasks(mask64(a, b, vcr), mlf, mask64(a, b, vsub), p[64], 64, carry, lfout);
    put64(p, a, b, t.e, t.d, q);
    if (t.bad) {
      // A pair never straddles the cut: the byte before a bad one is no CR
      // of a pair, or it would be bad itself.
      int n = __builtin_ctzll(t.bad);
      uint64_t below = ((uint64_t)1 << n) - 1;
      p += n;
      q += n + __builtin_popcountll(t.e & below) - __builtin_popcountll(t.d & below);
      carry = 0;
      if (!cutcr(p, q)) break;
      p += 2;
      q++;
      continue;
    }
    p += 64;
    q += 64 + (size_t)__builtin_popcountll(t.e) - (size_t)__builtin_popcountll(t.d);
    carry = t.pair >> 63;
  }
  textend(p, q, carry, pp, qq);
}

}  // namespace

int vbest() {
  static int best;
  if (!best) {
    // AVX2 needs the CPU to have it (and POPCNT) and the system to save
    // the wide registers (XCR0 bits 1 and 2).
    unsigned a, b, c, d;
    best = VSSE2;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3)) {
      best = VSSSE3;
      if ((c & bit_OSXSAVE) && (c & bit_AVX) && (c & bit_POPCNT)) {
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2))
          best = VAVX2;
      }
    }
  }
  return best;
}

void vcrlf(int level, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
           unsigned char *qend) {
  if (level == VAVX2) crlf32(pp, pend, qq, qend);
  else if (level == VSSSE3) crlf16s(pp, pend, qq, qend);
  else crlf16(pp, pend, qq, qend);
}

void vtextin(int level, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
             unsigned char *qend, int lfout) {
  // Each loop is made twice, with and without translated output.
  if (level == VAVX2)
    lfout ? textin32<1>(pp, pend, qq, qend) : textin32<0>(pp, pend, qq, qend);
  else if (level == VSSSE3)
    lfout ? textin16s<1>(pp, pend, qq, qend) : textin16s<0>(pp, pend, qq, qend);
  else
    lfout ? textin16<1>(pp, pend, qq, qend) : textin16<0>(pp, pend, qq, qend);
}

#endif
