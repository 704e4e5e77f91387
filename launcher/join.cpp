// join: builds the one-file qtap for the host from the launcher and the
// concatenation program.
//
//   join LAUNCHER PROGRAM OUT
//
// Layout of OUT, a file the host runs as the launcher:
//
//   offset 0      the launcher's host image, byte for byte; the host loads
//                 only what its own headers describe and ignores the rest
//   offset L      the stored program, byte for byte (L = the launcher's size)
//   offset L+P    the trailer, 24 bytes (P = the program's size):
//                   0..7    L, little-endian
//                   8..15   P, little-endian
//                   16..23  "QTAPIMG1"
//
// The stand-in extender finds the program through the trailer: the magic
// must be there and L + P + 24 must be the file's size. Tools that rewrite
// an executable by its own headers (strip) drop everything after the
// launcher's image; build a new file instead.
#include "image.h"
#include "platform.h"

namespace {

// Appends the whole file name to out, named outname; gives its size, or -1
// after a message.
long long append(Stream *out, const char *outname, const char *name) {
  Stream *in = sopen(name, "rb");
  if (!in) {
    sprint(errstream, "join: cannot open '%s'\n", name);
    return -1;
  }
  static unsigned char buf[1 << 16];
  long long total = 0;
  size_t n;
  while ((n = sread(in, buf, sizeof buf)) > 0) {
    if (swrite(out, buf, n) < 0) {
      sprint(errstream, "join: cannot write '%s'\n", outname);
      sclose(in);
      return -1;
    }
    total += (long long)n;
  }
  int bad = (in->flags & SERR) != 0;
  if (bad) sprint(errstream, "join: cannot read '%s'\n", name);
  sclose(in);
  return bad ? -1 : total;
}

}  // namespace

int appmain(int argc, char **argv) {
  if (argc != 4) {
    sprint(errstream, "usage: join LAUNCHER PROGRAM OUT\n");
    return 2;
  }
  const char *outname = argv[3];
  Stream *out = sopen(outname, "wb");
  if (!out) {
    sprint(errstream, "join: cannot create '%s'\n", outname);
    return 1;
  }
  long long l = append(out, outname, argv[1]);
  long long p = l < 0 ? -1 : append(out, outname, argv[2]);
  int ok = p >= 0;  // append has reported its own failure
  if (ok) {
    unsigned char t[TRAILER];
    putle(t, (unsigned long long)l);
    putle(t + 8, (unsigned long long)p);
    for (int i = 0; i < 8; i++) t[16 + i] = (unsigned char)MAGIC[i];
    ok = swrite(out, t, sizeof t) == 0;
  }
  ok = sclose(out) == 0 && ok;
  if (!ok) {
    if (p >= 0) sprint(errstream, "join: cannot write '%s'\n", outname);
    premove(outname);
    return 1;
  }
  return 0;
}
