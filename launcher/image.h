// The trailer that ends the one-file qtap on the host. join writes it and
// the extender stand-in reads it; join.cpp describes the whole layout.
#pragma once

constexpr unsigned TRAILER = 24;  // bytes: offset, length, magic
constexpr char MAGIC[8] = {'Q', 'T', 'A', 'P', 'I', 'M', 'G', '1'};

// Little-endian 64-bit field at p.
inline unsigned long long getle(const unsigned char *p) {
  unsigned long long v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

inline void putle(unsigned char *p, unsigned long long v) {
  for (int i = 0; i < 8; i++, v >>= 8) p[i] = (unsigned char)(v & 0xFF);
}

// Finds the program stored in the open file h: gives 0 with its offset and
// length, or -1 with the reason in *why. The extender stand-in's reading of
// a bound file.
int findimage(int h, long long *off, long long *len, const char **why);
