// qbind LAUNCHER MODULE OUTPUT: writes one file that DOS runs as the
// launcher and that holds the module behind it. OUTPUT is the launcher's
// load image as its MZ header gives it (bytes past that are left out), with
// the doubleword at 0x3C set to the file offset of the module, then the
// module's bytes. A host build tool.
#include "platform.h"

namespace {

constexpr size_t MZMIN = 64;    // header bytes that hold the doubleword at 0x3C
constexpr size_t CHUNK = 1 << 15;

unsigned char buf[CHUNK];
const char *outname;
int created;  // the output did not exist before: a failure removes it

unsigned word(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }

// Reports the failure, removes a half-written output that this run
// created (never a file or device that was there before), ends with
// status 1.
[[noreturn]] void fail(const char *what, const char *name) {
  sprint(errstream, "qbind: %s: %s\n", name, what);
  if (created) premove(outname);
  pexit(1);
}

// Copies up to n bytes (all of them when n is 0) from in to out; gives how
// many were copied.
size_t copy(Stream *in, const char *inname, Stream *out, size_t n) {
  size_t done = 0;
  while (n == 0 || done < n) {
    size_t want = n == 0 || n - done > CHUNK ? CHUNK : n - done;
    size_t got = sread(in, buf, want);
    if (in->flags & SERR) fail("read error", inname);
    if (got == 0) break;
    if (swrite(out, buf, got) < 0) fail("write error", outname);
    done += got;
  }
  return done;
}

}  // namespace

int appmain(int argc, char **argv) {
  ssetmode(errstream, 0);
  if (argc != 4) {
    sputs("usage: qbind LAUNCHER MODULE OUTPUT\n", errstream);
    return 2;
  }
  const char *lname = argv[1], *mname = argv[2];
  Stream *launcher = sopen(lname, "rb");
  if (!launcher) fail("cannot open", lname);
  Stream *module = sopen(mname, "rb");
  if (!module) fail("cannot open", mname);

  unsigned char hdr[MZMIN];
  if (sread(launcher, hdr, MZMIN) != MZMIN || word(hdr) != 0x5A4D)
    fail("not an MZ executable", lname);
  unsigned last = word(hdr + 2), pages = word(hdr + 4), paras = word(hdr + 8);
  size_t image = (size_t)pages * 512 - (last ? 512 - (last & 511) : 0);
  if (paras * 16 < MZMIN || image < paras * 16)
    fail("the MZ header is shorter than 64 bytes", lname);
  hdr[0x3C] = (unsigned char)image;
  hdr[0x3D] = (unsigned char)(image >> 8);
  hdr[0x3E] = (unsigned char)(image >> 16);
  hdr[0x3F] = (unsigned char)(image >> 24);

  outname = argv[3];
  int existed = paccess(outname) == 0;
  Stream *out = sopen(outname, "wb");
  if (!out) fail("cannot create", outname);
  created = !existed;
  if (swrite(out, hdr, MZMIN) < 0) fail("write error", outname);
  if (copy(launcher, lname, out, image - MZMIN) != image - MZMIN)
    fail("shorter than its MZ header says", lname);
  if (copy(module, mname, out, 0) == 0) fail("empty module", mname);
  sclose(launcher);
  sclose(module);
  if (sclose(out) < 0) fail("write error", outname);
  return 0;
}
