// Reading the ELF headers of a bound qtap, and the stored program's
// checksum; bound.h describes the layout.
#include "bound.h"

#include <string.h>

#include "platform.h"

void putle(unsigned char *p, unsigned long long v, unsigned n) {
  for (unsigned i = 0; i < n; i++, v >>= 8) p[i] = (unsigned char)(v & 0xFF);
}

// Reads n bytes at off, all of them; gives 0 or -1.
static int readall(int h, void *p, unsigned n, long long off) {
  return rawreadat(h, p, n, off) == (int)n ? 0 : -1;
}

// Finds the section named IMGSECT; gives 0 and its header, or -1. The
// sections are looked at from the last, where qbind puts it.
static int findsect(int h, unsigned long long size, Elfsect *img) {
  unsigned char buf[EHDRMAX];
  int got = rawreadat(h, buf, EHDRMAX, 0);
  Elfinfo e;
  if (got < 0 || elfinfo(buf, (size_t)got, &e) < 0) return -1;
  if (e.shoff > size || (unsigned long long)e.shnum * e.shentsize > size - e.shoff) return -1;
  Elfsect names;
  if (readall(h, buf, e.shentsize, (long long)(e.shoff + (unsigned long long)e.shstrndx * e.shentsize)) < 0)
    return -1;
  elfsect(&e, buf, &names);
  for (unsigned i = e.shnum; i-- > 0;) {
    if (readall(h, buf, e.shentsize, (long long)(e.shoff + (unsigned long long)i * e.shentsize)) < 0)
      return -1;
    elfsect(&e, buf, img);
    char name[sizeof IMGSECT];
    if (img->name > names.size || names.size - img->name < sizeof name || names.off > size ||
        img->name > size - names.off ||
        readall(h, name, sizeof name, (long long)(names.off + img->name)) < 0)
      continue;
    if (memcmp(name, IMGSECT, sizeof name) == 0) return 0;
  }
  return -1;
}

// Checks the stored program's header and checksum; gives 0 and the
// program's place, or -1.
static int checkimage(int h, unsigned long long size, const Elfsect *s, long long *off,
                      long long *len) {
  static unsigned char buf[1 << 16];
  if (s->off > size || s->size > size - s->off || s->size < IMGHDR) return -1;
  if (readall(h, buf, IMGHDR, (long long)s->off) < 0 || memcmp(buf, IMGMAGIC, 8) != 0) return -1;
  unsigned long long n = getle(buf + 8, 8), want = getle(buf + 16, 8);
  if (n == 0 || n > s->size - IMGHDR) return -1;
  unsigned long long h64 = IMGSEED, at = s->off + s->size - n;
  for (unsigned long long left = n; left > 0;) {
    unsigned k = left < sizeof buf ? (unsigned)left : (unsigned)sizeof buf;
    if (readall(h, buf, k, (long long)at) < 0) return -1;
    h64 = imgsum(h64, buf, k);
    at += k;
    left -= k;
  }
  if (h64 != want) return -1;
  *off = (long long)(s->off + s->size - n);
  *len = (long long)n;
  return 0;
}

// The raw data of the PE section IMGSECT, from the headers in the first n
// bytes of a file (hdr); gives 0 and its offset and size, 1 for a PE file
// without it, or -1 when it is no PE file.
static int pesect(const unsigned char *hdr, size_t n, unsigned long long *off,
                  unsigned long long *size) {
  if (n < 0x40 || hdr[0] != 'M' || hdr[1] != 'Z') return -1;
  unsigned long long pe = getle(hdr + 0x3C, 4);
  if (pe > n || n - pe < 24 || memcmp(hdr + pe, "PE\0\0", 4) != 0) return -1;
  unsigned nsect = (unsigned)getle(hdr + pe + 6, 2);
  unsigned long long tab = pe + 24 + getle(hdr + pe + 20, 2);
  if (tab > n || (n - tab) / 40 < nsect) return -1;
  for (unsigned i = 0; i < nsect; i++) {
    const unsigned char *s = hdr + tab + 40ull * i;
    if (memcmp(s, IMGSECT, 8) != 0) continue;
    *size = getle(s + 16, 4);
    *off = getle(s + 20, 4);
    return 0;
  }
  return 1;
}

// imgsum of the n bytes at p, which lie at offset at of the file, with the
// IMGHDR bytes of the seal at offset seal left out (both 8-aligned, so each
// piece but the last is too).
static unsigned long long sumbut(unsigned long long h, const unsigned char *p, size_t n,
                                 unsigned long long at, unsigned long long seal) {
  unsigned long long end = seal + IMGHDR;
  if (end <= at || seal >= at + n) return imgsum(h, p, n);
  size_t before = seal > at ? (size_t)(seal - at) : 0;
  size_t after = end < at + n ? (size_t)(end - at) : n;
  h = imgsum(h, p, before);
  return imgsum(h, p + after, n - after);
}

int peseal(unsigned char *p, size_t n, const char **why) {
  unsigned long long off, size;
  int r = pesect(p, n < 4096 ? n : 4096, &off, &size);
  if (r != 0) {
    *why = r < 0 ? "not a PE file" : "no .qtapimg section";
    return -1;
  }
  if (size < IMGHDR || off > n || n - off < IMGHDR || (off & 7) ||
      memcmp(p + off, IMGMAGIC, 8) != 0) {
    *why = "a damaged seal section";
    return -1;
  }
  putle(p + off + 8, n, 8);
  putle(p + off + 16, sumbut(IMGSEED, p, n, 0, off), 8);
  return 0;
}

// Checks the seal of a PE file; gives 0 when it is whole, -1 when it is
// damaged.
static int checkseal(int h, unsigned long long size, unsigned long long off) {
  static unsigned char buf[1 << 16];
  if (off > size || size - off < IMGHDR || (off & 7)) return -1;
  unsigned char seal[IMGHDR];
  if (readall(h, seal, IMGHDR, (long long)off) < 0 || memcmp(seal, IMGMAGIC, 8) != 0 ||
      getle(seal + 8, 8) != size)
    return -1;
  unsigned long long h64 = IMGSEED;
  for (unsigned long long at = 0; at < size;) {
    unsigned k = size - at < sizeof buf ? (unsigned)(size - at) : (unsigned)sizeof buf;
    if (readall(h, buf, k, (long long)at) < 0) return -1;
    h64 = sumbut(h64, buf, k, at, off);
    at += k;
  }
  return h64 == getle(seal + 16, 8) ? 0 : -1;
}

int findimage(int h, long long *off, long long *len, const char **why) {
  long long size = rawsize(h);
  unsigned char hdr[4096];
  int got = size < 0 ? -1 : rawreadat(h, hdr, sizeof hdr, 0);
  unsigned long long soff, ssize;
  int pe = got < 0 ? -1 : pesect(hdr, (size_t)got, &soff, &ssize);
  if (pe >= 0) {
    if (pe > 0) {
      *why = "no program stored in it";
      return -1;
    }
    if (checkseal(h, (unsigned long long)size, soff) < 0) {
      *why = "the stored program is damaged";
      return -1;
    }
    *off = 0;
    *len = size;
    return 0;
  }
  Elfsect s = {};
  if (size < 0 || findsect(h, (unsigned long long)size, &s) < 0) {
    *why = "no program stored in it";
    return -1;
  }
  if (checkimage(h, (unsigned long long)size, &s, off, len) < 0) {
    *why = "the stored program is damaged";
    return -1;
  }
  return 0;
}
