// Helpers of the DOS test programs: a record built in memory and written
// to a file in one piece.
#pragma once

#include "../../platform/dos16/dos.h"

namespace dostest {

struct Rec {
  char buf[1536];
  unsigned n;
};

inline void putn(Rec *r, const char *p, unsigned n) {
  for (unsigned i = 0; i < n && r->n < sizeof r->buf; i++) r->buf[r->n++] = p[i];
}

inline void puts(Rec *r, const char *s) {
  unsigned n = 0;
  while (s[n]) n++;
  putn(r, s, n);
}

inline void putdec(Rec *r, unsigned v) {
  char d[10];
  unsigned n = 0;
  do d[n++] = (char)('0' + v % 10);
  while ((v /= 10) != 0);
  while (n) putn(r, &d[--n], 1);
}

inline void puthex(Rec *r, unsigned v) {
  for (int s = 12; s >= 0; s -= 4) putn(r, &"0123456789ABCDEF"[(v >> s) & 15], 1);
}

// Writes the record to a new file of that name.
inline void save(const Rec *r, const char *name) {
  int h = dos::dcreate(name);
  if (h < 0) return;
  dos::dwrite(h, r->buf, r->n);
  dos::dclose(h);
}

}  // namespace dostest
