// The few C library functions that freestanding 32-bit DOS code calls, and
// that gcc itself may call for copies and loops.
#include <stddef.h>

extern "C" {

// Doublewords, then the last bytes: a string instruction's round costs
// the same for 4 bytes as for one.
void *memcpy(void *d, const void *s, size_t n) {
  void *r = d;
  size_t words = n >> 2;
  asm volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
  n &= 3;
  asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return r;
}

void *memmove(void *d, const void *s, size_t n) {
  unsigned char *dp = static_cast<unsigned char *>(d);
  const unsigned char *sp = static_cast<const unsigned char *>(s);
  if (dp <= sp || dp >= sp + n) return memcpy(d, s, n);
  // Backwards, for an overlap with the destination above the source.
  void *r = d;
  dp += n - 1;
  sp += n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(dp), "+S"(sp), "+c"(n) : : "memory");
  return r;
}

void *memset(void *d, int c, size_t n) {
  void *r = d;
  size_t words = n >> 2;
  unsigned v = (unsigned char)c * 0x01010101u;
  asm volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(v) : "memory");
  n &= 3;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(v) : "memory");
  return r;
}

int memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(a);
  const unsigned char *q = static_cast<const unsigned char *>(b);
  for (; n > 0; n--, p++, q++)
    if (*p != *q) return *p - *q;
  return 0;
}

void *memchr(const void *s, int c, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(s);
  for (; n > 0; n--, p++)
    if (*p == (unsigned char)c) return const_cast<unsigned char *>(p);
  return nullptr;
}

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

char *strchr(const char *s, int c) {
  for (;; s++) {
    if (*s == (char)c) return const_cast<char *>(s);
    if (!*s) return nullptr;
  }
}

int strcmp(const char *a, const char *b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return (unsigned char)*a - (unsigned char)*b;
}

}
