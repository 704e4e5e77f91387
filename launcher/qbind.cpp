// qbind LAUNCHER PROGRAM OUTPUT: writes one file that runs as the launcher
// and holds the program behind it; qbind --seal PE OUTPUT: copies a Windows
// qtap.exe, which holds both programs linked together, with its seal
// written. A host build tool, for both kinds of launcher:
//
// - an MZ launcher (DOS): OUTPUT is the launcher's load image as its MZ
//   header gives it (bytes past that are left out), with the doubleword at
//   0x3C set to the file offset of the program, then the program's bytes;
//   an LE module's file-relative fields are moved by that offset, so that
//   the bound file is an LE executable whose data pages the header finds;
// - an ELF launcher (the host): OUTPUT is the launcher's file with a section
//   added that holds the program (bound.h): the launcher's bytes, then the
//   section's contents, a new section-names table and a new section header
//   table, with the ELF header pointing at them.
#include <string.h>

#include "bound.h"
#include "le.h"
#include "platform.h"

namespace {

constexpr size_t MZMIN = 64;        // header bytes that hold the doubleword at 0x3C
constexpr size_t MAXFILE = 1 << 28; // bytes of an input file qbind reads whole

const char *outname;
int created;  // the output did not exist before: a failure removes it
Stream *out;

unsigned word(const unsigned char *p) { return (unsigned)getle(p, 2); }

// Reports the failure, removes a half-written output that this run
// created (never a file or device that was there before), ends with
// status 1.
[[noreturn]] void fail(const char *what, const char *name) {
  sprint(errstream, "qbind: %s: %s\n", name, what);
  if (created) premove(outname);
  pexit(1);
}

// Reads a whole file into memory; gives its bytes and their count.
unsigned char *slurp(const char *name, size_t *n) {
  Stream *in = sopen(name, "rb");
  if (!in) fail("cannot open", name);
  size_t cap = 1 << 16, len = 0;
  unsigned char *buf = static_cast<unsigned char *>(palloc(cap));
  for (;;) {
    if (!buf) fail("out of memory", name);
    len += sread(in, buf + len, cap - len);
    if (in->flags & SERR) fail("read error", name);
    if (len < cap) break;
    if (cap >= MAXFILE) fail("too large", name);
    unsigned char *more = static_cast<unsigned char *>(palloc(cap * 2));
    if (more) memcpy(more, buf, len);
    pfree(buf);
    buf = more;
    cap *= 2;
  }
  sclose(in);
  *n = len;
  return buf;
}

void create() {
  int existed = paccess(outname) == 0;
  out = sopen(outname, "wb");
  if (!out) fail("cannot create", outname);
  created = !existed;
}

void put(const void *p, size_t n) {
  if (swrite(out, p, n) < 0) fail("write error", outname);
}

// Zero bytes up to the output's size to (*at now).
void padto(unsigned long long *at, unsigned long long to) {
  static const unsigned char zero[64] = {};
  while (*at < to) {
    size_t k = to - *at < sizeof zero ? (size_t)(to - *at) : sizeof zero;
    put(zero, k);
    *at += k;
  }
}

// Zero bytes up to the next multiple of 8 of the output's size *at.
void align(unsigned long long *at) { padto(at, (*at + 7) & ~7ull); }

void bindmz(const char *lname, unsigned char *l, size_t ln, const char *mname, unsigned char *m,
            size_t mn) {
  unsigned last = word(l + 2), pages = word(l + 4), paras = word(l + 8);
  size_t image = (size_t)pages * 512 - (last ? 512 - (last & 511) : 0);
  if (paras * 16 < MZMIN || image < paras * 16)
    fail("the MZ header is shorter than 64 bytes", lname);
  if (image > ln) fail("shorter than its MZ header says", lname);
  putle(l + LEMZOFF, image, 4);
  if (mn >= LEHDRSIZE && m[0] == 'L' && m[1] == 'E') {
    const char *why = lebind(m, (uint32_t)image);
    if (why) fail(why, mname);
  }
  create();
  put(l, image);
  put(m, mn);
}

void bindelf(const char *lname, unsigned char *l, size_t ln, const unsigned char *m, size_t mn) {
  Elfinfo e;
  if (elfinfo(l, ln, &e) < 0) fail("an ELF file without section headers", lname);
  size_t tab = (size_t)e.shnum * e.shentsize;
  if (e.shoff > ln || tab > ln - e.shoff || e.shnum + 1 >= 0xFF00)
    fail("damaged section headers", lname);
  unsigned char *sh = l + e.shoff;
  Elfsect names;
  elfsect(&e, sh + (size_t)e.shstrndx * e.shentsize, &names);
  if (names.off > ln || names.size > ln - names.off) fail("damaged section names", lname);

  // The launcher with its header pointing at the new table, then the
  // program's section, the names with the new one after them, the table.
  // The section begins on a page boundary (IMGPAGE) and is aligned so, and
  // the program's bytes begin IMGPAGE bytes into it, after the header and
  // zeros: so they lie on a page boundary, where the stand-in can map them,
  // also after strip, which moves the section to another place it may have.
  unsigned long long at = ln;
  unsigned long long imgoff = (at + IMGPAGE - 1) & ~(IMGPAGE - 1ull);
  unsigned long long namesoff = imgoff + IMGPAGE + mn;
  unsigned long long tabsize = names.size + sizeof IMGSECT;
  unsigned long long taboff = (namesoff + tabsize + 7) & ~7ull;
  unsigned w = e.wide ? 8 : 4;
  putle(l + (e.wide ? SHOFF64 : SHOFF32), taboff, w);
  putle(l + (e.wide ? SHNUM64 : SHNUM32), e.shnum + 1, 2);
  create();
  put(l, ln);
  padto(&at, imgoff);

  unsigned char hdr[IMGHDR];
  memcpy(hdr, IMGMAGIC, 8);
  putle(hdr + 8, mn, 8);
  putle(hdr + 16, imgsum(IMGSEED, m, mn), 8);
  put(hdr, IMGHDR);
  at = imgoff + IMGHDR;
  padto(&at, imgoff + IMGPAGE);
  put(m, mn);
  put(l + names.off, (size_t)names.size);
  put(IMGSECT, sizeof IMGSECT);
  at = namesoff + tabsize;
  align(&at);

  // The old headers, the names' entry moved to the new names; then the new
  // entry: a section of plain bytes that is not loaded.
  unsigned char *ns = sh + (size_t)e.shstrndx * e.shentsize;
  putle(ns + (e.wide ? 24 : 16), namesoff, w);
  putle(ns + (e.wide ? 32 : 20), tabsize, w);
  put(sh, tab);
  unsigned char s[64] = {};
  putle(s, names.size, 4);
  putle(s + 4, 1, 4);  // SHT_PROGBITS
  putle(s + (e.wide ? 24 : 16), imgoff, w);
  putle(s + (e.wide ? 32 : 20), IMGPAGE + mn, w);
  putle(s + (e.wide ? 48 : 32), IMGPAGE, w);  // alignment
  put(s, e.shentsize);
}

// A Windows qtap.exe, linked with both programs in it: copied with its seal
// filled in (bound.h).
void seal(const char *pename) {
  size_t n;
  unsigned char *p = slurp(pename, &n);
  const char *why;
  if (peseal(p, n, &why) < 0) fail(why, pename);
  create();
  put(p, n);
  pfree(p);
}

}  // namespace

int appmain(int argc, char **argv) {
  ssetmode(errstream, 0);
  if (argc == 4 && strcmp(argv[1], "--seal") == 0) {
    outname = argv[3];
    seal(argv[2]);
    if (sclose(out) < 0) fail("write error", outname);
    return 0;
  }
  if (argc != 4) {
    sputs("usage: qbind LAUNCHER PROGRAM OUTPUT\n       qbind --seal PE OUTPUT\n", errstream);
    return 2;
  }
  const char *lname = argv[1], *mname = argv[2];
  outname = argv[3];
  size_t ln, mn;
  unsigned char *l = slurp(lname, &ln);
  unsigned char *m = slurp(mname, &mn);
  if (mn == 0) fail("empty module", mname);
  if (ln >= MZMIN && word(l) == 0x5A4D)
    bindmz(lname, l, ln, mname, m, mn);
  else if (ln >= 4 && l[0] == 0x7F && l[1] == 'E' && l[2] == 'L' && l[3] == 'F')
    bindelf(lname, l, ln, m, mn);
  else
    fail("not an MZ or ELF executable", lname);
  if (sclose(out) < 0) fail("write error", outname);
  pfree(l);
  pfree(m);
  return 0;
}
