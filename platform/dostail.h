// How a DOS program's start-up splits its command tail into arguments, the
// same in the real-mode and the 32-bit backends: blanks and tabs separate
// arguments. One that begins with a double quote runs to the next double
// quote, without the quotes, and needs no separator after it; inside it a
// backslash before a double quote or a backslash stands for that second
// character. Elsewhere a backslash before a double quote stands for the
// quote.
#pragma once

// A tail of 127 bytes splits into at most 64 arguments (a quoted one needs
// no separator after it, but at least its two quotes).
constexpr int TAILARGS = 64;

// Splits the len bytes of tail; the arguments go into words (len + TAILARGS
// bytes, each argument with its NUL) and their starts into args[1] on,
// followed by a null entry (args holds TAILARGS + 2 slots). Gives the count
// of entries, entry 0 (left to the caller) included.
inline int splittail(const char *tail, unsigned len, char *words, char **args) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  int argc = 1;
  char *out = words;
  unsigned i = 0;
  for (;;) {
    while (i < len && blank(tail[i])) i++;
    if (i >= len) break;
    args[argc++] = out;
    if (tail[i] == '"') {
      for (i++; i < len && tail[i] != '"'; i++) {
        if (tail[i] == '\\' && i + 1 < len && (tail[i + 1] == '"' || tail[i + 1] == '\\')) i++;
        *out++ = tail[i];
      }
      if (i < len) i++;
    } else {
      for (; i < len && !blank(tail[i]); i++) {
        if (tail[i] == '\\' && i + 1 < len && tail[i + 1] == '"') i++;
        *out++ = tail[i];
      }
    }
    *out++ = 0;
  }
  args[argc] = nullptr;
  return argc;
}

// How an argument goes into a command tail so that splittail gives it back
// whole: as it is when it is not empty, holds no blank or tab, does not
// begin with a double quote and holds no backslash before a double quote;
// otherwise in double quotes (tailquoted is then true), with each double
// quote and backslash behind a backslash. tailarg writes it and gives the
// bytes written, or 0 when they would pass end.
inline int tailquoted(const char *a) {
  int quote = !a[0] || a[0] == '"';
  for (const char *p = a; *p; p++)
    if (*p == ' ' || *p == '\t' || (p[0] == '\\' && p[1] == '"')) quote = 1;
  return quote;
}

// The bytes that tailarg writes for a, with no end in the way.
inline unsigned tailsize(const char *a) {
  int quote = tailquoted(a);
  unsigned n = quote ? 2 : 0;
  for (const char *p = a; *p; p++) n += quote && (*p == '"' || *p == '\\') ? 2 : 1;
  return n;
}

inline unsigned tailarg(const char *a, char *out, const char *end) {
  int quote = tailquoted(a);
  char *q = out;
  if (quote) {
    if (q == end) return 0;
    *q++ = '"';
  }
  for (const char *p = a; *p; p++) {
    if (quote && (*p == '"' || *p == '\\')) {
      if (q == end) return 0;
      *q++ = '\\';
    }
    if (q == end) return 0;
    *q++ = *p;
  }
  if (quote) {
    if (q == end) return 0;
    *q++ = '"';
  }
  return (unsigned)(q - out);
}

// The DOS command tail of a program started with argv: a count byte, a
// blank before each argument from argv[1] on (tailarg's form), and a CR.
// tail holds TAILMAX + 2 bytes. Gives 0, or -1 when the text would pass
// TAILMAX characters.
constexpr unsigned TAILMAX = 126;
inline int jointail(const char *const argv[], char *tail) {
  char *q = tail + 1, *end = tail + 1 + TAILMAX;
  for (int i = 1; argv[i]; i++) {
    if (q == end) return -1;
    *q++ = ' ';
    unsigned n = tailarg(argv[i], q, end);
    if (n == 0 && (argv[i][0] || q == end)) return -1;
    q += n;
  }
  tail[0] = (char)(q - tail - 1);
  *q = '\r';
  return 0;
}
