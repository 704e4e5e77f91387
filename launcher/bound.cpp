// Reading the ELF headers of a bound qtap, and the stored program's
// checksum; bound.h describes the layout.
#include "bound.h"

#include <string.h>

#include "platform.h"

unsigned long long getle(const unsigned char *p, unsigned n) {
  unsigned long long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

void putle(unsigned char *p, unsigned long long v, unsigned n) {
  for (unsigned i = 0; i < n; i++, v >>= 8) p[i] = (unsigned char)(v & 0xFF);
}

unsigned long long imgsum(unsigned long long h, const unsigned char *p, size_t n) {
  constexpr unsigned long long prime = 0x100000001b3ull;
  for (; n >= 8; p += 8, n -= 8) h = (h ^ getle(p, 8)) * prime;
  if (n > 0) h = (h ^ getle(p, (unsigned)n)) * prime;
  return h;
}

int elfinfo(const unsigned char *ehdr, size_t n, Elfinfo *e) {
  if (n < 52 || ehdr[0] != 0x7F || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F') return -1;
  if (ehdr[5] != 1) return -1;  // little-endian
  e->wide = ehdr[4] == 2;
  if (!e->wide && ehdr[4] != 1) return -1;
  if (e->wide && n < EHDRMAX) return -1;
  if (e->wide) {
    e->shoff = getle(ehdr + SHOFF64, 8);
    e->shentsize = (unsigned)getle(ehdr + 0x3A, 2);
    e->shnum = (unsigned)getle(ehdr + SHNUM64, 2);
    e->shstrndx = (unsigned)getle(ehdr + 0x3E, 2);
  } else {
    e->shoff = getle(ehdr + SHOFF32, 4);
    e->shentsize = (unsigned)getle(ehdr + 0x2E, 2);
    e->shnum = (unsigned)getle(ehdr + SHNUM32, 2);
    e->shstrndx = (unsigned)getle(ehdr + 0x32, 2);
  }
  // No section headers, or more than the header can count (the escape to
  // an extended count): not a file qbind writes.
  if (e->shoff == 0 || e->shnum == 0 || e->shstrndx >= e->shnum) return -1;
  if (e->shentsize != (e->wide ? 64u : 40u)) return -1;
  return 0;
}

void elfsect(const Elfinfo *e, const unsigned char *p, Elfsect *s) {
  s->name = (unsigned)getle(p, 4);
  s->type = (unsigned)getle(p + 4, 4);
  if (e->wide) {
    s->off = getle(p + 24, 8);
    s->size = getle(p + 32, 8);
  } else {
    s->off = getle(p + 16, 4);
    s->size = getle(p + 20, 4);
  }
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
  if (n == 0 || n != s->size - IMGHDR) return -1;
  unsigned long long h64 = IMGSEED, at = s->off + IMGHDR;
  for (unsigned long long left = n; left > 0;) {
    unsigned k = left < sizeof buf ? (unsigned)left : (unsigned)sizeof buf;
    if (readall(h, buf, k, (long long)at) < 0) return -1;
    h64 = imgsum(h64, buf, k);
    at += k;
    left -= k;
  }
  if (h64 != want) return -1;
  *off = (long long)(s->off + IMGHDR);
  *len = (long long)n;
  return 0;
}

int findimage(int h, long long *off, long long *len, const char **why) {
  long long size = rawsize(h);
  Elfsect s;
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
