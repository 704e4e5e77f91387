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
