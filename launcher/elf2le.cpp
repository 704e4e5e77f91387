// elf2le IN.elf OUT.le: converts the 32-bit program's ELF executable,
// linked with --emit-relocs, into an LE module that stands alone (see
// leconv.h for what becomes of what, le.h for the format). The module must
// pass the loader's own check before it is written. A host build tool:
// status 0, 1 with a message naming the file, 2 for a wrong command line.
#include "le.h"
#include "leconv.h"
#include "platform.h"

namespace {

constexpr unsigned CHUNK = 1u << 20;

// Reads a whole file into memory from palloc; gives it or none.
unsigned char *slurp(const char *name, size_t *size, const char **why) {
  int h = rawopen(name);
  if (h < 0) {
    *why = "cannot open";
    return nullptr;
  }
  long long n = rawsize(h);
  unsigned char *buf = n >= 0 ? (unsigned char *)palloc((size_t)n) : nullptr;
  *why = n < 0 ? "cannot read" : "out of memory";
  long long got = 0;
  while (buf && got < n) {
    unsigned want = n - got > CHUNK ? CHUNK : (unsigned)(n - got);
    int k = rawreadat(h, buf + got, want, got);
    if (k <= 0) {
      *why = "cannot read";
      pfree(buf);
      buf = nullptr;
      break;
    }
    got += k;
  }
  rawclose(h);
  *size = (size_t)n;
  return buf;
}

}  // namespace

int appmain(int argc, char **argv) {
  ssetmode(errstream, 0);
  if (argc != 3) {
    sputs("usage: elf2le IN.elf OUT.le\n", errstream);
    return 2;
  }
  const char *in = argv[1], *outname = argv[2];
  size_t size;
  const char *why;
  unsigned char *elf = slurp(in, &size, &why);
  if (!elf) {
    sprint(errstream, "elf2le: %s: %s\n", in, why);
    return 1;
  }
  unsigned char *mod = nullptr;
  size_t modsize = 0;
  char err[LEERRMAX];
  int r = elf2le(elf, size, &mod, &modsize, err);
  pfree(elf);
  if (r < 0) {
    sprint(errstream, "elf2le: %s: %s\n", in, err);
    return 1;
  }
  uint32_t span;
  why = lehead(mod, 0, (uint32_t)modsize, &span);
  if (!why) why = lecheck(mod, span, 0, (uint32_t)modsize);
  if (why) {
    sprint(errstream, "elf2le: %s: the module fails the loader's check: %s\n", in, why);
    pfree(mod);
    return 1;
  }

  int existed = paccess(outname) == 0;
  Stream *out = sopen(outname, "wb");
  int ok = out && swrite(out, mod, modsize) == 0;
  ok = (out && sclose(out) == 0) && ok;
  pfree(mod);
  if (!ok) {
    sprint(errstream, "elf2le: %s: %s\n", outname, out ? "write error" : "cannot create");
    if (out && !existed) premove(outname);
    return 1;
  }
  return 0;
}
