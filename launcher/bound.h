// The one-file qtap on the host: the launcher's ELF executable with the
// concatenation program stored in a section of its own, ".qtapimg". qbind
// writes it and the extender stand-in reads it. A section survives strip,
// which rewrites an executable by its section headers and would drop bytes
// merely appended to it.
//
// The section holds a header of IMGHDR bytes, and the program's bytes at
// its end, after zero bytes that qbind puts there so that the program
// begins on a page boundary (see IMGPAGE):
//   0..7    "QTAPIMG2"
//   8..15   the program's length, little-endian
//   16..23  imgsum of the program's bytes, little-endian
#pragma once

#include <stddef.h>

constexpr char IMGSECT[] = ".qtapimg";
constexpr unsigned IMGHDR = 24;
// qbind puts the section at a file offset that is a multiple of this, the
// host's page size, aligned so in its header, and the program's bytes this
// many bytes into it: they can be mapped where they lie, and strip, which
// moves the section, keeps its alignment. A reader takes the program at the
// section's end, whatever the zeros before it.
constexpr unsigned IMGPAGE = 4096;
constexpr char IMGMAGIC[8] = {'Q', 'T', 'A', 'P', 'I', 'M', 'G', '2'};
constexpr unsigned EHDRMAX = 64;  // bytes of an ELF header, 32- or 64-bit

// Little-endian fields of n bytes (n <= 8).
static inline unsigned long long getle(const unsigned char *p, unsigned n) {
  unsigned long long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}
void putle(unsigned char *p, unsigned long long v, unsigned n);

// The checksum of a stored program: FNV-1a over its 8-byte little-endian
// words, the last one padded with zero bytes. Start with IMGSEED and feed
// the bytes in pieces whose sizes are multiples of 8, the last piece
// excepted.
constexpr unsigned long long IMGSEED = 0xcbf29ce484222325ull;
static inline unsigned long long imgsum(unsigned long long h, const unsigned char *p, size_t n) {
  constexpr unsigned long long prime = 0x100000001b3ull;
  for (; n >= 8; p += 8, n -= 8) h = (h ^ getle(p, 8)) * prime;
  if (n > 0) h = (h ^ getle(p, (unsigned)n)) * prime;
  return h;
}

// The section header table of a little-endian ELF file, from its header.
struct Elfinfo {
  int wide;                 // ELF64; else ELF32
  unsigned long long shoff; // file offset of the section header table
  unsigned shentsize;
  unsigned shnum;
  unsigned shstrndx;        // the section that holds the section names
};

// One section header's fields.
struct Elfsect {
  unsigned name;  // offset of its name in the names section
  unsigned type;
  unsigned long long off, size;
};

// Offsets of the fields elfinfo reads, for a writer that changes them.
constexpr unsigned SHOFF64 = 0x28, SHNUM64 = 0x3C;
constexpr unsigned SHOFF32 = 0x20, SHNUM32 = 0x30;

// Reads the ELF header (its first EHDRMAX bytes, or fewer when the file is
// shorter: n); gives 0, or -1 when it is no little-endian ELF file with
// section headers. These helpers need nothing of the C library: the
// stand-in's quick start reads the file with them too.
static inline int elfinfo(const unsigned char *ehdr, size_t n, Elfinfo *e) {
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

// Reads the section header at p (shentsize bytes).
static inline void elfsect(const Elfinfo *e, const unsigned char *p, Elfsect *s) {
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

// A Windows qtap.exe (a PE file) holds the launcher and the program linked
// together, and a section IMGSECT of IMGHDR bytes: IMGMAGIC, the file's
// length and imgsum of the whole file with that section's bytes left out.
// peseal finds the section in a PE file of n bytes at p and writes the seal
// into it; gives 0, or -1 and a reason.
int peseal(unsigned char *p, size_t n, const char **why);

// Finds the program stored in the open file h (an ELF file with the
// section, or a sealed PE file, whose program is the whole file): gives 0 and its place (its
// bytes' offset and length, their checksum checked), or -1 and a reason:
// "no program stored in it" or "the stored program is damaged".
int findimage(int h, long long *off, long long *len, const char **why);
