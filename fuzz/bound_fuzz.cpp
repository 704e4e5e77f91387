// Writes a bound file and lets the extender stand-in find the stored
// program in it: the place it gives, or its refusal, must be what the
// layout allows (launcher/bound.h), read here again from that description.
// The input is damage laid over a good bound file (XOR), or with a first
// byte of 0 the file itself. Run it in an empty directory: the file is
// made there and removed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "bound.h"
#include "platform.h"

namespace {

typedef std::vector<uint8_t> Bytes;

uint64_t get(const Bytes &b, size_t at, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = n; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

void put(Bytes *b, size_t at, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; i++, v >>= 8) (*b)[at + i] = (uint8_t)v;
}

// FNV-1a over 8-byte little-endian words, the last padded with zeros.
uint64_t sum(const Bytes &b, size_t at, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8 && i + k < n; k++) w |= (uint64_t)b[at + i + k] << (8 * k);
    h = (h ^ w) * 0x100000001b3ull;
  }
  return h;
}

// A good bound file: an ELF64 header, a program of 100 bytes in its
// section behind the image header, the names, and three section headers
// (none, the names, the program's).
Bytes good() {
  const char names[] = "\0.shstrtab\0.qtapimg";
  const size_t prog = 64, plen = 100, namesat = prog + IMGHDR + plen, tab = 256;
  Bytes b(tab + 3 * 64, 0);
  memcpy(b.data(), "\177ELF\2\1\1", 7);
  put(&b, 0x28, tab, 8);
  put(&b, 0x3A, 64, 2);
  put(&b, 0x3C, 3, 2);
  put(&b, 0x3E, 1, 2);
  memcpy(b.data() + prog, "QTAPIMG2", 8);
  put(&b, prog + 8, plen, 8);
  for (size_t i = 0; i < plen; i++) b[prog + IMGHDR + i] = (uint8_t)(i * 7 + 1);
  put(&b, prog + 16, sum(b, prog + IMGHDR, plen), 8);
  memcpy(b.data() + namesat, names, sizeof names);
  size_t sh = tab + 64;
  put(&b, sh, 1, 4);  // ".shstrtab"
  put(&b, sh + 24, namesat, 8);
  put(&b, sh + 32, sizeof names, 8);
  sh += 64;
  put(&b, sh, 11, 4);  // ".qtapimg"
  put(&b, sh + 24, prog, 8);
  put(&b, sh + 32, IMGHDR + plen, 8);
  return b;
}

// The layout: a little-endian ELF file of class 32 or 64 with section
// headers of the class's size inside the file; the last section whose name
// in the names section is ".qtapimg" decides. Its bytes lie in the file and
// begin with "QTAPIMG2", the length of what follows (not 0), and the
// checksum of those bytes. Gives 1 and the program's place, 0 for none, -1
// for a damaged one.
int layout(const Bytes &b, uint64_t *off, uint64_t *len) {
  uint64_t size = b.size();
  if (size < 52 || memcmp(b.data(), "\177ELF", 4) != 0 || b[5] != 1) return 0;
  int wide = b[4] == 2;
  if (!wide && b[4] != 1) return 0;
  if (wide && size < 64) return 0;
  uint64_t shoff = get(b, wide ? 0x28 : 0x20, wide ? 8 : 4);
  uint64_t ent = get(b, wide ? 0x3A : 0x2E, 2), num = get(b, wide ? 0x3C : 0x30, 2);
  uint64_t strndx = get(b, wide ? 0x3E : 0x32, 2);
  if (shoff == 0 || num == 0 || strndx >= num || ent != (wide ? 64u : 40u)) return 0;
  if (shoff > size || num * ent > size - shoff) return 0;
  auto field = [&](uint64_t i, unsigned f64, unsigned f32) {
    size_t at = (size_t)(shoff + i * ent);
    return get(b, at + (wide ? f64 : f32), wide ? 8 : 4);
  };
  uint64_t noff = field(strndx, 24, 16), nsize = field(strndx, 32, 20);
  for (uint64_t i = num; i-- > 0;) {
    uint64_t name = get(b, (size_t)(shoff + i * ent), 4);
    if (name > nsize || nsize - name < 9 || noff > size || name > size - noff || size - noff - name < 9)
      continue;
    if (memcmp(b.data() + noff + name, ".qtapimg", 9) != 0) continue;
    uint64_t so = field(i, 24, 16), ss = field(i, 32, 20);
    if (so > size || ss > size - so || ss < 24 || memcmp(b.data() + so, "QTAPIMG2", 8) != 0)
      return -1;
    uint64_t n = get(b, (size_t)so + 8, 8);
    if (n == 0 || n != ss - 24 || get(b, (size_t)so + 16, 8) != sum(b, (size_t)so + 24, (size_t)n))
      return -1;
    *off = so + 24;
    *len = n;
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Bytes base = good();
  if (size == 0) return 0;
  Bytes b;
  if (data[0] == 0) {
    b.assign(data + 1, data + size);
  } else {
    b = base;
    for (size_t i = 1; i < size && i - 1 < b.size(); i++) b[i - 1] ^= data[i];
  }
  Stream *f = sopen("bound", "wb");
  if (!f || swrite(f, b.data(), b.size()) < 0 || sclose(f) < 0) abort();
  int h = rawopen("bound");
  if (h < 0) abort();
  long long off = -1, len = -1;
  const char *why = nullptr;
  int r = findimage(h, &off, &len, &why);
  close(h);
  premove("bound");
  uint64_t o = 0, n = 0;
  int want = layout(b, &o, &n);
  if (want == 1) {
    if (r != 0 || (uint64_t)off != o || (uint64_t)len != n) abort();
  } else {
    if (r != -1 || !why) abort();
    if (strcmp(why, want == 0 ? "no program stored in it" : "the stored program is damaged") != 0) abort();
  }
  return 0;
}
