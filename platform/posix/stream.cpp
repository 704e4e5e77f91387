// Buffered DOS text and binary streams on POSIX handles.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform.h"
#include "posix.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
static void poison(void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
static void unpoison(void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
static void poison(void *, size_t) {}
static void unpoison(void *, size_t) {}
#endif

namespace {

unsigned char inbuf[STDBUF];
unsigned char outbuf[STDBUF];
unsigned char filebufs[NSTREAMS - 3][FILEBUF];

}  // namespace

static Stream streams[NSTREAMS] = {
    {inbuf, inbuf, inbuf, STDBUF, 0, SUSED | SREAD | STEXT},
    {outbuf, outbuf + STDBUF, outbuf, STDBUF, 1, SUSED | SWRITE | STEXT},
    {nullptr, nullptr, nullptr, 0, 2, SUSED | SWRITE | STEXT | SUNBUF},
};

Stream *const instream = &streams[0];
Stream *const outstream = &streams[1];
Stream *const errstream = &streams[2];

// Writes all n bytes to a handle, through short writes and EINTR.
int writeall(int fd, const void *p, size_t n) {
  const char *q = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t k = write(fd, q, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    q += k;
    n -= (size_t)k;
  }
  return 0;
}

// Translates bytes for text output: from [*pp, pend) into [*qq, qend), each
// LF as CR LF, as far as both reach; advances both pointers.
static void crlf(const unsigned char **pp, const unsigned char *pend, unsigned char **qq,
                 unsigned char *qend) {
  const unsigned char *p = *pp;
  unsigned char *q = *qq;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  // A block of 16 bytes is stored whole; an LF in it becomes a CR, and the
  // bytes from the LF on are stored again one place further on. A block
  // without LF stores the same way past its end, where the next block's
  // bytes go, so no branch depends on where the line ends. Blocks with more
  // than one LF go byte by byte.
  while (pend - p >= 32 && qend - q >= 33) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf));
    if (m & (m - 1)) {
      for (int k = 0; k < 16; k++) {
        if (p[k] == '\n') *q++ = '\r';
        *q++ = p[k];
      }
      p += 16;
      continue;
    }
    unsigned i = (unsigned)__builtin_ctz(m | 0x10000);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
    q[i] = '\r';
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
    p += 16;
    q += 16 + (m != 0);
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
#if defined(__SSE2__)
    const __m128i vcr = _mm_set1_epi8('\r');
    const __m128i vlf = _mm_set1_epi8((char)lf);
    const __m128i vsub = _mm_set1_epi8(0x1A);
    // A block passes whole when it holds no 0x1A and each CR in it is
    // followed by an LF and each LF preceded by a CR: a CR LF pair stays a
    // CR LF pair on a text output. Without translated output, vlf looks for
    // 0x1A as well, so that only a block without CR passes.
    while (pend - p >= 32 && qend - q >= 33) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned mcr = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vcr));
      unsigned mlf = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf));
      unsigned msub = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vsub));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
      if (!msub && (mcr << 1) == mlf) {
        p += 16;
        q += 16;
        continue;
      }
      if (lfout && !msub && !mcr && !(mlf & (mlf - 1))) {
        // One lone LF gains its CR, as in crlf.
        unsigned i = (unsigned)__builtin_ctz(mlf);
        q[i] = '\r';
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 1),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        p += 16;
        q += 17;
        continue;
      }
      unsigned i = (unsigned)__builtin_ctz(mcr | mlf | msub);
      p += i;
      q += i;
      break;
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
  if (writeall(s->fd, s->buf, n) < 0) {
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

// Refills an input buffer; gives the number of bytes now buffered, or 0 at
// the end of the input (which is then marked for good).
static size_t refill(Stream *s) {
  if (s->flags & SEOF) return 0;
  // Whatever was written for a person at a terminal is shown before the
  // program waits for the next input.
  if (s == instream && (outstream->flags & SLINE)) sflush(outstream);
  ssize_t k;
  do k = read(s->fd, s->buf, s->size);
  while (k < 0 && errno == EINTR);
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
          ssize_t k = read(s->fd, q, (size_t)(qend - q));
          if (k < 0 && errno == EINTR) continue;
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
  if (!out->buf) {
    int c;
    while ((c = sgetc(in)) >= 0)
      if (sputc(c, out) < 0) return -1;
    return 0;
  }
  int textinput = in->flags & STEXT, textout = out->flags & STEXT;
  for (;;) {
    if (in->pos >= in->end && refill(in) == 0) break;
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
    if (writeall(s->fd, p, n) < 0) {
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
  const unsigned char *q = static_cast<const unsigned char *>(p);
  if (!(s->flags & STEXT)) return emit(s, q, n);
  if (!s->buf) {
    // Unbuffered text: the whole translated text goes out as one write.
    unsigned char small[4096];
    unsigned char *t = 2 * n <= sizeof small ? small : static_cast<unsigned char *>(malloc(2 * n));
    if (!t) {
      for (size_t i = 0; i < n; i++)
        if (sputslow(q[i], s) < 0) return -1;
      return 0;
    }
    unsigned char *te = t;
    crlf(&q, q + n, &te, t + 2 * n);
    int r = emit(s, t, (size_t)(te - t));
    if (t != small) free(t);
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

int sprint(Stream *s, const char *fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  if ((size_t)n < sizeof small) return swrite(s, small, (size_t)n);
  char *big = static_cast<char *>(malloc((size_t)n + 1));
  if (!big) return -1;
  va_start(ap, fmt);
  vsnprintf(big, (size_t)n + 1, fmt, ap);
  va_end(ap);
  int r = swrite(s, big, (size_t)n);
  free(big);
  return r;
}

// Parses a mode ('r', 'w' or 'a', then 'b' or 't') into open flags and
// stream flags; gives -1 for a mode that is none of these.
static int parsemode(const char *mode, int *oflags, int *sflags) {
  switch (mode[0]) {
    case 'r': *oflags = O_RDONLY; *sflags = SREAD; break;
    case 'w': *oflags = O_WRONLY | O_CREAT | O_TRUNC; *sflags = SWRITE; break;
    case 'a': *oflags = O_WRONLY | O_CREAT | O_APPEND; *sflags = SWRITE; break;
    default: return -1;
  }
  *sflags |= STEXT;
  for (const char *m = mode + 1; *m; m++) {
    if (*m == 'b') *sflags &= ~STEXT;
    else if (*m == 't') *sflags |= STEXT;
  }
  *oflags |= O_CLOEXEC;
  return 0;
}

// Opens a file on a handle of 3 or higher, so that it never takes the
// place of a closed standard handle. A directory is not a file: as on DOS,
// it cannot be opened (for writing the host refuses it itself).
static int openhigh(const char *name, int oflags) {
  int fd;
  do fd = open(name, oflags, 0666);
  while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0 && (oflags & O_ACCMODE) == O_RDONLY && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  if (fd >= 0 && fd < 3) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    fd = high;
  }
  return fd;
}

Stream *sopen(const char *name, const char *mode) {
  int oflags, sflags;
  if (parsemode(mode, &oflags, &sflags) < 0) return nullptr;
  int slot = 3;
  while (slot < NSTREAMS && (streams[slot].flags & SUSED)) slot++;
  if (slot == NSTREAMS) {
    errno = EMFILE;
    return nullptr;
  }
  int fd = openhigh(name, oflags);
  if (fd < 0) return nullptr;
  Stream *s = &streams[slot];
  s->fd = fd;
  s->flags = SUSED | sflags;
  s->buf = filebufs[slot - 3];
  s->size = FILEBUF;
  unpoison(s->buf, s->size);
  s->pos = s->buf;
  s->end = (sflags & SREAD) ? s->buf : s->buf + s->size;
  return s;
}

int sclose(Stream *s) {
  int r = sflush(s);
  if (s->flags & SERR) r = -1;
  if (s->fd > 2) {
    if (close(s->fd) < 0 && errno != EINTR) r = -1;
    s->flags = 0;
  }
  return r;
}

// Empties a stream's buffer after its handle was pointed elsewhere.
void sreset(Stream *s) {
  s->flags &= ~(SEOF | SERR);
  s->pos = s->buf;
  s->end = (s->flags & SREAD) ? s->buf : s->buf + s->size;
}

int sreopen(Stream *s, const char *name, const char *mode) {
  int oflags, sflags;
  if (parsemode(mode, &oflags, &sflags) < 0) return -1;
  if ((sflags & (SREAD | SWRITE)) != (s->flags & (SREAD | SWRITE))) return -1;
  sflush(s);
  int fd = openhigh(name, oflags);
  if (fd < 0) return -1;
  int r = dup2(fd, s->fd);
  int e = errno;
  close(fd);
  if (r < 0) {
    errno = e;
    return -1;
  }
  s->flags = (s->flags & ~STEXT) | (sflags & STEXT);
  sreset(s);
  return 0;
}

int sbinary(const Stream *s) { return !(s->flags & STEXT); }

void ssetmode(Stream *s, int text) {
  if (text) s->flags |= STEXT;
  else s->flags &= ~STEXT;
}

int ssame(const Stream *a, const Stream *b) {
  struct stat sa, sb;
  if (fstat(a->fd, &sa) < 0 || fstat(b->fd, &sb) < 0) return 0;
  return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         sa.st_size > 0;
}

void ssetbuf(Stream *s, size_t size) {
  int slot = (int)(s - streams);
  unsigned char *base = slot == 0 ? inbuf : slot == 1 ? outbuf : slot >= 3 ? filebufs[slot - 3] : nullptr;
  size_t cap = slot < 3 ? STDBUF : FILEBUF;
  // Text output needs room for a CR LF pair.
  if (!base || size < ((s->flags & SWRITE) ? 2u : 1u) || size > cap) return;
  sflush(s);
  s->size = size;
  sreset(s);
  // A memory checker sees a use of the bytes past the smaller buffer.
  unpoison(base, cap);
  poison(base + size, cap - size);
}
