// Expansion of "@name" response-file arguments.
#include <string.h>

#include "platform.h"
#include "qtap.h"
#include "tool.h"

// Builds an argument vector in which each response file gives way to its words. When findat sees
// an '@', expandargs gathers entries in table, calling readword on each opened file until it gives
// -1. Words read this way are not expanded again: '@x' inside a file stays '@x'.
char *progname;

int findat(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (argv[i][0] == '@') return i;
  return 0;
}

static int isspace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int readword(Stream *f, char *buf) {
  int c;
  do c = sgetc(f);
  while (c >= 0 && isspace(c));
  if (c < 0) return -1;
  int n = 0;
  if (c == '\'' || c == '"') {
    int quote = c;
    // A newline also ends a quoted word, so an unclosed quote cannot swallow the next line.
    while ((c = sgetc(f)) >= 0 && c != quote && c != '\n') {
      if (c != '\r' && n < MAXWORD) buf[n++] = (char)c;
    }
  } else {
    buf[n++] = (char)c;
    while ((c = sgetc(f)) >= 0 && !isspace(c)) {
      // Bytes past MAXWORD are read but dropped; otherwise a 300-byte word would come back as two.
      if (n < MAXWORD) buf[n++] = (char)c;
    }
  }
  buf[n] = 0;
  return n;
}

// Holds the vector while it is built; it is the result itself when no
// memory is left for a copy, so it outlives the call.
static char *table[MAXARGS + 1];
char **expanded;

char **expandargs(int *argc, char **argv) {
  argv[0] = progname = fixargv0(argv[0]);
  if (!findat(*argc, argv)) return argv;
  char word[MAXWORD + 1];
  int n = 0;
  table[n++] = argv[0];
  for (int i = 1; i < *argc && n < MAXARGS; i++) {
    if (argv[i][0] != '@') {
      table[n++] = argv[i];
      continue;
    }
    Stream *f = sopen(argv[i] + 1, "rb");
    if (!f) {
      sprint(errstream, "\n%s: Cannot open response file '%s'\n", progname, argv[i] + 1);
      continue;
    }
    int len;
    while ((len = readword(f, word)) >= 0) {
      // A quoted empty word adds no entry; with the table full, the remaining words are read and
      // discarded.
      if (len == 0 || n >= MAXARGS) continue;
      char *copy = static_cast<char *>(palloc((size_t)len + 1));
      if (!copy) {
        sprint(errstream, "%s: Cannot expand argument '%s'\n", progname, word);
        continue;
      }
      memcpy(copy, word, (size_t)len + 1);
      table[n++] = copy;
    }
    sclose(f);
  }
  // n is at most 127 here, so the null still fits in the 128 slots.
  table[n] = nullptr;
  *argc = n;
  expanded = static_cast<char **>(palloc(sizeof(char *) * ((size_t)n + 1)));
  if (!expanded) return table;
  memcpy(expanded, table, sizeof(char *) * ((size_t)n + 1));
  return expanded;
}
