// Raw handle operations that each backend supplies to the shared streams
// (platform/stream.cpp). Internal to the platform layer: tool/, cmdrun/ and
// launcher/ use platform.h.
#pragma once

#include <stddef.h>

#if defined(QTAP_DOS32)
// No C library on DOS: the runtime supplies these few.
extern "C" {
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
char *strchr(const char *s, int c);
}
#else
#include <string.h>
#endif

// Open modes of hopen.
constexpr int HREAD = 0;    // existing file, for reading
constexpr int HWRITE = 1;   // created, or truncated when it exists
constexpr int HAPPEND = 2;  // created when missing; every write goes to the end
// Opens a file; gives a handle of 3 or higher (never a standard handle, not inherited by
// children where the platform can say so), or -1 with the error number set. A directory is
// never opened.
int hopen(const char *name, int how);
// Reads up to n bytes; gives how many (0 at the end of the input), or -1 after an error.
long hread(int h, void *p, unsigned long n);
// Writes all n bytes, through short writes and interruptions; gives 0 or -1.
int hwrite(int h, const void *p, unsigned long n);
int hclose(int h);                 // 0 or -1
int hdup2(int from, int to);       // makes handle to a duplicate of from; 0 or -1
// 1 when handle a reads the regular file that handle b writes and the file holds data, or
// pending is set (b has output not yet written to it); else 0. Where the platform cannot
// always tell, a 1 is never given for two files.
int hsame(int a, int b, int pending);
// The most bytes that reading a handle just opened may give: its size where the platform
// bounds every read of a named file to that (DOS, whose hsame cannot always see that a file
// is the program's own output, so that a copy into itself still ends); -1 for no bound (a
// device; the host, whose hsame is exact and where a file that grows may be read on).
long long hlimit(int h);
// Memory for the streams' own needs (a long formatted message); not counted by the
// allocation test hook. rawfree(nullptr) does nothing.
void *rawalloc(unsigned long n);
void rawfree(void *p);

#if defined(__SSE2__) && !defined(QTAP_DOS32)
// The host's vector loops (platform/vector.cpp). Each translates as
// the plain loop of the same name in stream.cpp would, as far as whole
// blocks allow, and leaves the rest to that loop. They come in levels,
// each run only where the CPU has its instructions: SSE2, which every
// x86-64 has; SSSE3; AVX2.
#define QTAP_VECTOR 1
constexpr int VSSE2 = 1, VSSSE3 = 2, VAVX2 = 3;
// The best level this CPU runs.
int vbest();
void vcrlf(int level, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
           unsigned char *qend);
void vtextin(int level, const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
             unsigned char *qend, int lfout);
#endif
