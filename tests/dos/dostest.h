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

// Starts prog with the arguments from argv[from] on, joined by blanks, as
// its command tail, and waits; gives its exit code, or writes "exec error
// E" on standard error and gives 255 when DOS could not start it.
inline int runrest(const char *prog, int argc, char **argv, int from) {
  static char tail[128];
  unsigned len = 0;
  for (int i = from; i < argc && len < 125; i++) {
    tail[1 + len++] = ' ';
    for (const char *p = argv[i]; *p && len < 125; p++) tail[1 + len++] = *p;
  }
  tail[0] = (char)len;
  tail[1 + len] = '\r';
  dos::Execblk b = {0, (dos::u16)(dos::u32)tail, dos::myseg(), 0x5C, dos::pspseg, 0x6C, dos::pspseg};
  int e = dos::dosexec(0x4B00, prog, &b);
  if (!e) return dos::dexitcode();
  static Rec r;
  r.n = 0;
  puts(&r, "exec error ");
  putdec(&r, (unsigned)e);
  puts(&r, "\r\n");
  dos::dwrite(2, r.buf, r.n);
  return 255;
}

}  // namespace dostest
