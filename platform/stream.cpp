// Buffered DOS text and binary streams, the same on every platform: the
// backend supplies only the raw handle operations of sysio.h. Builds
// freestanding too, with nothing of a C library but a few string functions.
#include <stdarg.h>

#include "platform.h"
#include "sbufs.h"
#include "sysio.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
static void poison(void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
static void unpoison(void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
static void poison(void *, size_t) {}
static void unpoison(void *, size_t) {}
#endif

namespace {

#if defined(QTAP_VECTOR)
// The output buffer lies half a page off the input buffers: a vector load
// and a store a multiple of 4 KiB apart look alike to the CPU, and the load
// waits for the store.
constexpr size_t PAGE = 4096, SKEW = 2048;
#else
constexpr size_t PAGE = 16, SKEW = 0;
#endif
// The standard streams' buffers: in the image, or, where the backend takes
// buffers from rawalloc, taken at a stream's first use, with a small one
// of the image's when rawalloc has none.
constexpr size_t SMALLBUF = 512;
constexpr size_t INIMAGE = BUFHEAP ? SMALLBUF : STDBUF, OUTIMAGE = BUFHEAP ? SMALLBUF : OUTBUF;
alignas(PAGE) unsigned char inbuf[INIMAGE];
alignas(PAGE) unsigned char outspace[SKEW + OUTIMAGE];
unsigned char *const outbuf = outspace + SKEW;

// The buffers of the named files' slots: each slot's own in the image, or,
// where the backend says so, taken when the slot is first used and kept for
// the next file.
alignas(PAGE) unsigned char filespace[BUFHEAP ? 1 : NSTREAMS - 3][BUFHEAP ? 1 : FILEBUF];
unsigned char *filebufs[NSTREAMS - 3];

unsigned char *filebuf(int slot) {
  if constexpr (!BUFHEAP) return filespace[slot - 3];
  unsigned char **b = &filebufs[slot - 3];
  if (!*b) *b = static_cast<unsigned char *>(rawalloc(FILEBUF));
  return *b;
}

constexpr Stream stdstream(unsigned char *buf, size_t size, int fd, int flags) {
  if (BUFHEAP) return {nullptr, nullptr, nullptr, 0, fd, flags | SLAZY, 0};
  return {buf, (flags & SREAD) ? buf : buf + size, buf, size, fd, flags, 0};
}

}  // namespace

static Stream streams[NSTREAMS] = {
    stdstream(inbuf, STDBUF, 0, SUSED | SREAD | STEXT),
    stdstream(outbuf, OUTBUF, 1, SUSED | SWRITE | STEXT),
    {nullptr, nullptr, nullptr, 0, 2, SUSED | SWRITE | STEXT | SUNBUF, 0},
};

Stream *const instream = &streams[0];
Stream *const outstream = &streams[1];
Stream *const errstream = &streams[2];

// Gives a standard stream that waits for its first use (SLAZY) its buffer.
static void takebuf(Stream *s) {
  size_t size = s == instream ? STDBUF : OUTBUF;
  unsigned char *b = static_cast<unsigned char *>(rawalloc(size));
  if (!b) {
    b = s == instream ? inbuf : outbuf;
    size = SMALLBUF;
  }
  s->flags &= ~SLAZY;
  s->buf = s->pos = b;
  s->size = size;
  s->end = (s->flags & SREAD) ? b : b + size;
}

static inline void ready(Stream *s) {
  if (s->flags & SLAZY) takebuf(s);
}

// The level of the vector loops in use (0: the plain loop alone); chosen,
// the best the CPU runs, at the first translation long enough for a vector
// loop. Short texts (a message, a word of output) never ask the CPU.
static int vec = -1;
constexpr int ANYLEVEL = 1 << 30;
#if defined(QTAP_VECTOR)
constexpr long VECMIN = 32;  // the least input any vector loop takes
#endif

int ssetvec(int level) {
#if defined(QTAP_VECTOR)
  int best = vbest();
  vec = level >= best ? best : level > 0 ? level : 0;
#else
  (void)level;
  vec = 0;
#endif
  return vec;
}

// Translates bytes for text output: from [*pp, pend) into [*qq, qend), each
// LF as CR LF, as far as both reach; advances both pointers.
static void crlf(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                 unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
#if defined(QTAP_VECTOR)
  if (pend - p >= VECMIN) {
    if (vec < 0) ssetvec(ANYLEVEL);
    if (vec) vcrlf(vec, &p, pend, &q, qend);
  }
#endif
  while (p < pend && qend - q >= 2) {
    if (*p == '\n') *q++ = '\r';
    *q++ = *p++;
  }
  *pp = p;
  *qq = q;
}

// Translates bytes from a text input: from [*pp, pend) into [*qq, qend), as
// sgetc would deliver them and, when lfout is set, as sputc would write them
// to a text output; as far as both reach, advancing both pointers. Stops at
// a 0x1A (gives 1, *pp at it) or at a CR whose next byte is not in the input
// yet (*pp at the CR); otherwise gives 0.
static int textin(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                  unsigned char *qend, int lfout) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
  // Without translated output an LF is no stop: it is looked for as a
  // second 0x1A.
  const unsigned char lf = lfout ? '\n' : 0x1A;
  int eof = 0;
  for (;;) {
#if defined(QTAP_VECTOR)
    if (pend - p >= VECMIN) {
      if (vec < 0) ssetvec(ANYLEVEL);
      if (vec) vtextin(vec, &p, pend, &q, qend, lfout);
    }
#endif
    while (p < pend && q < qend && *p != '\r' && *p != lf && *p != 0x1A) *q++ = *p++;
    if (p == pend || q == qend) break;
    int c = *p;
    int skip = 1;
    if (c == '\r') {
      // Dropped; the byte after it skips the CR test.
      if (pend - p < 2) break;
      c = p[1];
      skip = 2;
    }
    if (c == 0x1A) {
      p += skip - 1;
      eof = 1;
      break;
    }
    if (c == '\n' && lfout) {
      if (qend - q < 2) break;
      *q++ = '\r';
    }
    *q++ = (unsigned char)c;
    p += skip;
  }
  *pp = p;
  *qq = q;
  return eof;
}

int sflush(Stream *s) {
  if (!(s->flags & SWRITE) || !s->buf) return 0;
  size_t n = (size_t)(s->pos - s->buf);
  s->pos = s->buf;
  if (n == 0) return (s->flags & SERR) ? -1 : 0;
  if (s->flags & SERR) return -1;
  if (hwrite(s->fd, s->buf, n) < 0) {
    // No room from now on, so that sputc too takes the failing slow path.
    s->flags |= SERR;
    s->end = s->buf;
    return -1;
  }
  return 0;
}

int sflushall() {
  int r = 0;
  for (Stream &s : streams)
    if ((s.flags & SUSED) && sflush(&s) < 0) r = -1;
  return r;
}

// Reads up to n bytes from the stream's handle, never past its bound: a
// bounded stream ends when the bytes it may give are used up. Gives how
// many were read, 0 at the end, or -1 after an error.
static long readsome(Stream *s, void *p, size_t n) {
  if (!(s->flags & SBOUND)) return hread(s->fd, p, n);
  if (n > s->left) n = (size_t)s->left;
  if (n == 0) return 0;
  long k = hread(s->fd, p, n);
  if (k > 0) s->left -= (unsigned long)k;
  return k;
}

// Refills an input buffer with at most most bytes (0: as many as it
// holds); gives the number of bytes now buffered, or 0 at the end of the
// input (which is then marked for good).
static size_t refill(Stream *s, size_t most = 0) {
  if (s->flags & SEOF) return 0;
  // Whatever was written for a person at a terminal is shown before the
  // program waits for the next input.
  if (s == instream && (outstream->flags & SLINE)) sflush(outstream);
  long k = readsome(s, s->buf, most && most < s->size ? most : s->size);
  s->pos = s->buf;
  if (k <= 0) {
    s->end = s->buf;
    s->flags |= (k < 0) ? (SEOF | SERR) : SEOF;
    return 0;
  }
  s->end = s->buf + k;
  return (size_t)k;
}

int sgetslow(Stream *s) {
  if (!(s->flags & SREAD)) return -1;
  ready(s);
  if (s->pos >= s->end && refill(s) == 0) return -1;
  int c = *s->pos;
  if (!(s->flags & STEXT)) {
    s->pos++;
    return c;
  }
  if (c == '\r') {
    // A CR is dropped, and the byte after it skips the CR test.
    s->pos++;
    if (s->pos >= s->end && refill(s) == 0) return -1;
    c = *s->pos;
  }
  if (c == 0x1A) {
    s->flags |= SEOF;
    s->pos = s->end = s->buf;
    return -1;
  }
  s->pos++;
  return c;
}

size_t sread(Stream *s, void *p, size_t n) {
  if (!(s->flags & SREAD)) return 0;
  ready(s);
  unsigned char *q = static_cast<unsigned char *>(p);
  unsigned char *q0 = q;
  unsigned char *qend = q + n;
  if (!(s->flags & STEXT)) {
    while (q < qend) {
      size_t have = (size_t)(s->end - s->pos);
      if (have == 0) {
        if (s->flags & SEOF) break;
        if ((size_t)(qend - q) >= s->size) {
          // A large request bypasses the buffer.
          long k = readsome(s, q, (size_t)(qend - q));
          if (k <= 0) {
            s->flags |= (k < 0) ? (SEOF | SERR) : SEOF;
            break;
          }
          q += k;
          continue;
        }
        if (refill(s) == 0) break;
        have = (size_t)(s->end - s->pos);
      }
      size_t k = have < (size_t)(qend - q) ? have : (size_t)(qend - q);
      memcpy(q, s->pos, k);
      s->pos += k;
      q += k;
    }
    return (size_t)(q - q0);
  }
  while (q < qend) {
    if (s->pos >= s->end && refill(s) == 0) break;
    const unsigned char *from = s->pos;
    int eof = textin(&from, s->end, &q, qend, 0);
    s->pos = const_cast<unsigned char *>(from);
    if (eof || (q < qend && s->pos < s->end)) {
      // A 0x1A, or a CR at the end of the buffer: the byte rules decide.
      int c = sgetslow(s);
      if (c < 0) break;
      *q++ = (unsigned char)c;
    }
  }
  return (size_t)(q - q0);
}

int scopy(Stream *in, Stream *out) {
  if (!(in->flags & SREAD) || !(out->flags & SWRITE)) return -1;
  ready(in);
  ready(out);
  if (!out->buf) {
    int c;
    while ((c = sgetc(in)) >= 0)
      if (sputc(c, out) < 0) return -1;
    return 0;
  }
  int textinput = in->flags & STEXT, textout = out->flags & STEXT;
  // Into a pipe a read takes no more than one output buffer, so that the
  // reader at the other end copies one buffer while this side reads and
  // translates the next, rather than waiting through a read twice as long.
  size_t most = (out->flags & SPIPE) ? out->size : 0;
  for (;;) {
    if (in->pos >= in->end && refill(in, most) == 0) break;
    if (out->end - out->pos < 2 && sflush(out) < 0) return -1;
    const unsigned char *p = in->pos;
    int eof = 0;
    if (textinput)
      eof = textin(&p, in->end, &out->pos, out->end, textout);
    else if (textout)
      crlf(&p, in->end, &out->pos, out->end);
    else {
      size_t k = (size_t)(in->end - p);
      if (k > (size_t)(out->end - out->pos)) k = (size_t)(out->end - out->pos);
      memcpy(out->pos, p, k);
      p += k;
      out->pos += k;
    }
    in->pos = const_cast<unsigned char *>(p);
    if (eof || (in->pos < in->end && out->end - out->pos >= 2)) {
      // A 0x1A, or a CR at the end of the buffer: the byte rules decide.
      int c = sgetslow(in);
      if (c < 0) break;
      if (sputc(c, out) < 0) return -1;
    }
  }
  if (out->flags & SLINE) return sflush(out);
  return (out->flags & SERR) ? -1 : 0;
}

// Puts bytes into a write stream's buffer as they are, flushing as needed;
// an unbuffered stream writes them at once.
static int emit(Stream *s, const unsigned char *p, size_t n) {
  if (s->flags & SERR) return -1;
  if (!s->buf) {
    if (hwrite(s->fd, p, n) < 0) {
      s->flags |= SERR;
      return -1;
    }
    return 0;
  }
  while (n > 0) {
    size_t room = (size_t)(s->end - s->pos);
    if (room == 0) {
      if (sflush(s) < 0) return -1;
      continue;
    }
    size_t k = n < room ? n : room;
    memcpy(s->pos, p, k);
    s->pos += k;
    p += k;
    n -= k;
  }
  return 0;
}

int sputslow(int c, Stream *s) {
  if (!(s->flags & SWRITE)) return -1;
  ready(s);
  unsigned char b[2];
  size_t n = 0;
  if (c == '\n' && (s->flags & STEXT)) b[n++] = '\r';
  b[n++] = (unsigned char)c;
  if (emit(s, b, n) < 0) return -1;
  if (c == '\n' && (s->flags & SLINE) && sflush(s) < 0) return -1;
  return c & 0xFF;
}

int swrite(Stream *s, const void *p, size_t n) {
  if (!(s->flags & SWRITE)) return -1;
  if (s->flags & SERR) return -1;
  ready(s);
  const unsigned char *q = static_cast<const unsigned char *>(p);
  if (!(s->flags & STEXT)) return emit(s, q, n);
  if (!s->buf) {
    // Unbuffered text: the whole translated text goes out as one write,
    // from a buffer of its own that nothing else writes while this one is
    // under way.
    static unsigned char small[4096];
    unsigned char *t = 2 * n <= sizeof small ? small : static_cast<unsigned char *>(rawalloc(2 * n));
    if (!t) {
      for (size_t i = 0; i < n; i++)
        if (sputslow(q[i], s) < 0) return -1;
      return 0;
    }
    unsigned char *te = t;
    crlf(&q, q + n, &te, t + 2 * n);
    int r = emit(s, t, (size_t)(te - t));
    if (t != small) rawfree(t);
    return r;
  }
  const unsigned char *qend = q + n;
  while (q < qend) {
    if (s->end - s->pos < 2 && sflush(s) < 0) return -1;
    crlf(&q, qend, &s->pos, s->end);
  }
  if ((s->flags & SLINE) && memchr(p, '\n', n)) return sflush(s);
  return 0;
}

int sputs(const char *text, Stream *s) { return swrite(s, text, strlen(text)); }

// ------------------------------------------------------------ formatting

// Where formatted bytes go: as many as fit before end, all of them counted.
struct Fmtout {
  char *p;
  char *end;
  size_t n;
};

static void fmtput(Fmtout *o, const char *s, size_t n) {
  size_t room = (size_t)(o->end - o->p);
  size_t k = n < room ? n : room;
  if (k) memcpy(o->p, s, k);
  o->p += k;
  o->n += n;
}

static void fmtpad(Fmtout *o, char c, size_t n) {
  while (n-- > 0) fmtput(o, &c, 1);
}

// The widest of long and size_t, which the sizes l and z take: on 64-bit
// Windows size_t is wider than long.
using fmtuint = decltype(0ul + sizeof 0);
using fmtint = decltype(0l + (ptrdiff_t)0);

// The digits of v in base 10 or 16, written backwards ending at end; gives
// where they begin.
static char *fmtdigits(char *end, fmtuint v, unsigned base, int upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--end = digits[v % base];
    v /= base;
  } while (v);
  return end;
}

// Formats as vsnprintf does for the conversions d, i, u, x, X, c, s and %,
// with the flags '-' and '0', a width, and the sizes l and z: at most size-1
// bytes and a NUL into buf; gives the length of the whole text. Any other
// conversion is copied as it stands.
static size_t vformat(char *buf, size_t size, const char *fmt, va_list ap) {
  Fmtout o = {buf, buf + (size ? size - 1 : 0), 0};
  for (const char *f = fmt; *f; f++) {
    const char *spec = f;
    if (*f != '%') {
      while (f[1] && f[1] != '%') f++;
      fmtput(&o, spec, (size_t)(f - spec + 1));
      continue;
    }
    int left = 0, zero = 0;
    for (f++; *f == '-' || *f == '0'; f++) {
      if (*f == '-') left = 1;
      else zero = 1;
    }
    size_t width = 0;
    for (; *f >= '0' && *f <= '9'; f++) width = width * 10 + (size_t)(*f - '0');
    char len = 0;
    if (*f == 'l' || *f == 'z') len = *f++;
    char num[3 * sizeof(fmtuint) + 2];
    const char *s;
    const char *end = num + sizeof num;
    const char *sign = "";
    switch (*f) {
      case 'd':
      case 'i': {
        fmtint v = len == 'l'   ? va_arg(ap, long)
                   : len == 'z' ? (fmtint)va_arg(ap, size_t)
                                : va_arg(ap, int);
        if (v < 0) sign = "-";
        s = fmtdigits(num + sizeof num, v < 0 ? (fmtuint)0 - (fmtuint)v : (fmtuint)v, 10, 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        fmtuint v = len == 'l'   ? va_arg(ap, unsigned long)
                    : len == 'z' ? va_arg(ap, size_t)
                                 : va_arg(ap, unsigned);
        s = fmtdigits(num + sizeof num, v, *f == 'u' ? 10 : 16, *f == 'X');
        break;
      }
      case 'c':
        num[0] = (char)va_arg(ap, int);
        s = num;
        end = num + 1;
        zero = 0;
        break;
      case 's':
        s = va_arg(ap, const char *);
        if (!s) s = "(null)";
        end = s + strlen(s);
        zero = 0;
        break;
      case '%':
        s = "%";
        end = s + 1;
        width = 0;
        break;
      default:
        // Not one of ours: the text goes out as it is.
        if (!*f) f--;
        fmtput(&o, spec, (size_t)(f - spec + 1));
        continue;
    }
    size_t n = strlen(sign) + (size_t)(end - s);
    size_t pad = width > n ? width - n : 0;
    if (!left && !zero) fmtpad(&o, ' ', pad);
    fmtput(&o, sign, strlen(sign));
    if (!left && zero) fmtpad(&o, '0', pad);
    fmtput(&o, s, (size_t)(end - s));
    if (left) fmtpad(&o, ' ', pad);
  }
  if (size) *o.p = 0;
  return o.n;
}

size_t sformat(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t n = vformat(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

int sprint(Stream *s, const char *fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  size_t n = vformat(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < sizeof small) return swrite(s, small, n);
  char *big = static_cast<char *>(rawalloc(n + 1));
  if (!big) return -1;
  va_start(ap, fmt);
  vformat(big, n + 1, fmt, ap);
  va_end(ap);
  int r = swrite(s, big, n);
  rawfree(big);
  return r;
}

// ------------------------------------------------------- opening, closing

// Parses a mode ('r', 'w' or 'a', then 'b' or 't') into an open mode of
// hopen and stream flags; gives -1 for a mode that is none of these.
static int parsemode(const char *mode, int *how, int *sflags) {
  switch (mode[0]) {
    case 'r': *how = HREAD; *sflags = SREAD; break;
    case 'w': *how = HWRITE; *sflags = SWRITE; break;
    case 'a': *how = HAPPEND; *sflags = SWRITE; break;
    default: return -1;
  }
  *sflags |= STEXT;
  for (const char *m = mode + 1; *m; m++) {
    if (*m == 'b') *sflags &= ~STEXT;
    else if (*m == 't') *sflags |= STEXT;
  }
  return 0;
}

// A free stream slot with its buffer, or -1.
static int freeslot() {
  int slot = 3;
  while (slot < NSTREAMS && (streams[slot].flags & SUSED)) slot++;
  return slot < NSTREAMS && filebuf(slot) ? slot : -1;
}

// Makes a free slot the stream of an open handle.
static Stream *attach(int slot, int fd, int sflags) {
  Stream *s = &streams[slot];
  s->fd = fd;
  s->flags = SUSED | sflags;
  // Where the backend bounds a named file, it is read no further than the
  // size it has now, so that a copy of the output into itself that went
  // unseen still ends.
  long long limit = (sflags & SREAD) ? hlimit(fd) : -1;
  if (limit >= 0) {
    s->flags |= SBOUND;
    s->left = (unsigned long long)limit;
  }
  s->buf = filebuf(slot);
  s->size = FILEBUF;
  unpoison(s->buf, s->size);
  s->pos = s->buf;
  s->end = (sflags & SREAD) ? s->buf : s->buf + s->size;
  return s;
}

Stream *sopen(const char *name, const char *mode) {
  int how, sflags;
  if (parsemode(mode, &how, &sflags) < 0) return nullptr;
  int slot = freeslot();
  if (slot < 0) return nullptr;
  int fd = hopen(name, how);
  return fd < 0 ? nullptr : attach(slot, fd, sflags);
}

Stream *shopen(int h, const char *mode) {
  int how, sflags;
  if (parsemode(mode, &how, &sflags) < 0) return nullptr;
  int slot = freeslot();
  return slot < 0 ? nullptr : attach(slot, h, sflags);
}

int sclose(Stream *s) {
  int r = sflush(s);
  if (s->flags & SERR) r = -1;
  if (s->fd > 2) {
    if (hclose(s->fd) < 0) r = -1;
    s->flags = 0;
  }
  return r;
}

// Empties a stream's buffer and clears its end and error marks, after its
// handle was pointed elsewhere.
static void sreset(Stream *s) {
  s->flags &= ~(SEOF | SERR);
  s->pos = s->buf;
  s->end = (s->flags & SREAD) ? s->buf : s->buf + s->size;
}

int sreopen(Stream *s, const char *name, const char *mode) {
  int how, sflags;
  if (parsemode(mode, &how, &sflags) < 0) return -1;
  if ((sflags & (SREAD | SWRITE)) != (s->flags & (SREAD | SWRITE))) return -1;
  sflush(s);
  int fd = hopen(name, how);
  if (fd < 0) return -1;
  int r = hdup2(fd, s->fd);
  hclose(fd);
  if (r < 0) return -1;
  s->flags = (s->flags & ~STEXT) | (sflags & STEXT);
  sreset(s);
  return 0;
}

int pdup2(int from, int to) {
  // A standard stream's pending output belongs where its handle pointed so
  // far; its buffered input came from there.
  Stream *s = to == 0 ? instream : to == 1 ? outstream : nullptr;
  if (s) sflush(s);
  int r = hdup2(from, to);
  if (r == 0 && s) sreset(s);
  return r;
}

int sbinary(const Stream *s) { return !(s->flags & STEXT); }

void ssetmode(Stream *s, int text) {
  if (text) s->flags |= STEXT;
  else s->flags &= ~STEXT;
}

int ssame(const Stream *a, const Stream *b) {
  int pending = (b->flags & SWRITE) && b->buf && b->pos > b->buf;
  return hsame(a->fd, b->fd, pending);
}

void ssetbuf(Stream *s, size_t size) {
  int slot = (int)(s - streams);
  ready(s);
  unsigned char *base = slot < 2 ? s->buf : slot >= 3 ? filebuf(slot) : nullptr;
  // A standard stream's buffer is the image's or one from rawalloc.
  size_t cap = slot >= 3        ? FILEBUF
               : base == inbuf  ? INIMAGE
               : base == outbuf ? OUTIMAGE
               : slot == 0      ? STDBUF
                                : OUTBUF;
  // Text output needs room for a CR LF pair.
  if (!base || size < ((s->flags & SWRITE) ? 2u : 1u) || size > cap) return;
  sflush(s);
  s->size = size;
  sreset(s);
  // A memory checker sees a use of the bytes past the smaller buffer.
  unpoison(base, cap);
  poison(base + size, cap - size);
}
