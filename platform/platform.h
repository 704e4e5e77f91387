// The platform layer: the only code that talks to the operating system.
// tool/, cmdrun/ and the host side of launcher/ use these services and
// nothing else of the OS or of the C library's I/O.
#pragma once

#include <stddef.h>

#include "pcore.h"

// ---------------------------------------------------------------- streams
//
// Buffered byte streams with a DOS text or binary mode each.
// Text output turns each LF into CR LF. Text input drops a CR and delivers
// the byte after it without a CR test (also across a refill), and a 0x1A
// ends the input for good. Binary streams pass every byte.

constexpr int SREAD = 1;     // opened for reading
constexpr int SWRITE = 2;    // opened for writing
constexpr int STEXT = 4;     // DOS text mode
constexpr int SEOF = 8;      // input has ended (end of file, 0x1A or error)
constexpr int SERR = 16;     // a read or write failed
constexpr int SBOUND = 32;   // reading stops after the bytes in left
constexpr int SUNBUF = 64;   // every write goes straight to the handle
constexpr int SLINE = 128;   // output to a terminal: flushed after a write holding LF
constexpr int SUSED = 256;   // the slot is in use
constexpr int SPIPE = 512;   // output to a pipe: a copy reads one output buffer at a time
constexpr int SLAZY = 1024;  // a standard stream whose buffer is taken at its first use

constexpr int NSTREAMS = 20;  // standard input, output, error and 17 named files
// The sizes of the buffers, and where a named file's comes from, are the
// backend's (sbufs.h in its folder).

struct Stream {
  unsigned char *pos;  // reading: next byte to deliver; writing: next free byte
  unsigned char *end;  // reading: end of the bytes read; writing: end of the buffer
  unsigned char *buf;
  size_t size;
  int fd;
  int flags;
  unsigned long long left;  // SBOUND: bytes the handle may still give
};

extern Stream *const instream;
extern Stream *const outstream;
extern Stream *const errstream;

// Opens a named file. mode: 'r', 'w' or 'a', then optionally 'b' or 't'
// (text when neither). Gives none when the file cannot be opened, no
// stream slot is free, or (where the backend takes a slot's buffer at its
// first use) there is no memory for the buffer.
Stream *sopen(const char *name, const char *mode);
// A stream on a handle already open for what mode says (3 or higher); the
// stream owns it from then on, and sclose closes it. Gives none when no
// stream slot is free or there is no memory for a buffer: the handle is
// then still the caller's.
Stream *shopen(int h, const char *mode);
// Flushes and closes; gives 0, or -1 when a write or the close failed.
int sclose(Stream *s);

// Slow paths of sgetc and sputc: a refill, a flush or a translated byte.
int sgetslow(Stream *s);
int sputslow(int c, Stream *s);

// Next byte 0 to 255, or -1 at the end of the input.
inline int sgetc(Stream *s) {
  if (s->pos < s->end) {
    int c = *s->pos;
    if (!(s->flags & STEXT) || (c != '\r' && c != 0x1A)) {
      s->pos++;
      return c;
    }
  }
  return sgetslow(s);
}

// Writes one byte; gives it back, or -1 when a flush failed.
inline int sputc(int c, Stream *s) {
  if (s->pos < s->end && (c != '\n' || !(s->flags & STEXT))) {
    *s->pos++ = (unsigned char)c;
    return c & 0xFF;
  }
  return sputslow(c, s);
}

// Reads up to n bytes with the stream's translation; gives how many were
// delivered, 0 at the end of the input. The bytes are those that n calls of
// sgetc would give.
size_t sread(Stream *s, void *p, size_t n);
// Writes n bytes with the stream's translation, as n calls of sputc would;
// gives 0, or -1 when a write failed.
int swrite(Stream *s, const void *p, size_t n);
// Moves everything left in one stream to another, with both translations,
// giving the bytes that a loop of sgetc and sputc would; gives 0, or -1
// when a write failed.
int scopy(Stream *in, Stream *out);
int sputs(const char *text, Stream *s);
// Formats into a buffer as long as the text needs, then writes it as one
// piece; on an unbuffered stream that is one write. Gives 0 or -1.
int sprint(Stream *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats as snprintf does, for the conversions d, i, u, x, X, c, s and %
// with the flags '-' and '0', a width and the sizes l and z: at most size-1
// bytes and a NUL. Gives the length of the whole text.
size_t sformat(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

int sflush(Stream *s);
int sflushall();

// Points standard input or output at a named file (mode as for sopen): the
// file is opened and made the stream's handle. A failed open leaves the
// stream as it was. Gives 0 or -1.
int sreopen(Stream *s, const char *name, const char *mode);
int sbinary(const Stream *s);
void ssetmode(Stream *s, int text);
// Stream a reads the regular file that stream b writes, and the file holds
// data or b has output in its buffer: pending output counts as written, so
// the answer does not hang on when the buffer was last flushed.
int ssame(const Stream *a, const Stream *b);
// Test hook: gives a stream a smaller buffer (at most its own size), so
// that buffer boundaries can be placed anywhere.
void ssetbuf(Stream *s, size_t size);
// Test hook: the translations use the vector loops of at most this level,
// the best the CPU allows (on x86-64 1 SSE2, 2 SSSE3, 3 AVX2; 0: the plain
// loop only); gives the level now in use.
int ssetvec(int level);

// ------------------------------------------------------------- allocation

void *palloc(size_t n);
void pfree(void *p);
// Test hook: the nth allocation from now fails (n >= 1); 0 disarms.
void pfailalloc(long n);
// Test hook: how many allocations have been asked for since start.
long pallocs();

// ----------------------------------------------------- files and processes

// 0 when a file or directory of that name exists, else -1.
int paccess(const char *name);
// Creates a new, empty file; never opens a name that exists. With own, the
// new file is owned through it (see Pfile) from the moment it exists. With
// h, the file stays open for writing and *h is its handle (3 or higher, as
// a stream's), else it is closed. Gives 0, 1 when something of that name
// exists already (a file, a directory, a link), or -1 when the file cannot
// be created (then none is left behind).
int pnewfile(const char *name, Pfile *own, int *h);
// Text of the error number of the last failed call, and that number.
void pperror(const char *prefix);  // "prefix: text\n" on standard error
const char *pgetenv(const char *name);

// Duplicates a handle; the copy is close-on-exec and numbered 3 or higher.
int pdup(int h);
// Makes handle to a duplicate of from, closing what to referred to; gives
// 0 or -1.
int pdup2(int from, int to);

// Runs a program and waits for it: a name holding '/' is used as it is,
// otherwise each ':'-separated PATH entry is tried. Gives the exit status
// (128+n for a child killed by signal n), or -1 with the error number set.
// On Windows, whose exit codes have 32 bits, a program can end with the
// code -1 itself: then the error number is 0.
int pspawn(const char *prog, const char *const argv[]);

// ------------------------------------------------- stored program images

// Opens a file for reading raw bytes; gives a handle or -1.
int rawopen(const char *name);
// Size of an open file in bytes, or -1.
long long rawsize(int h);
// Reads n bytes at offset off; gives the number read (fewer at the end of
// the file), or -1.
int rawreadat(int h, void *p, unsigned n, long long off);
// The error number of the last rawsize or rawreadat that failed, as ferror
// tells of a stream: 0 while none has. So a reader that gives up on a
// file can tell an error of reading from bytes it does not accept.
int rawerr();
// Runs the program image held in bytes off to off+len of an open file in
// place of the running program, with argv and the same environment; the
// image goes into an anonymous in-memory file first, or where the system
// gives none into a temporary file that has no name from the moment it is
// made. A limit on the size of files lower than the image is lifted for
// that copy alone, up to the hard limit: beneath that the start fails with
// EFBIG. Returns only when the start failed, with -1 and the error number
// set.
int pexecimage(int h, long long off, long long len, const char *const argv[]);
// Test hook: when not 0, the anonymous in-memory file fails with this
// error number, as where the system has none.
extern int pmemfdhook;

// Windows, where one file holds both the launcher and the program: 1 when
// the stand-in started this file to run the program it holds, 0 when it
// was started as itself.
int pimagemode();
