// Scratch files (pipes and option files) and the writing of option files.
#include <string.h>

#include "cmdrun.h"
#include "platform.h"
#include "tool.h"

int tmpcount;

int tmpcounter() {
  tmpcount = (tmpcount + 1) & 0x7FFF;
  return tmpcount;
}

// Formats ".\#%07d.tmp" with v into buf (TMPNAME + 1 bytes).
static void fmtname(char *buf, int v) {
  memcpy(buf, ".\\#", 3);
  for (int i = 9; i >= 3; i--) {
    buf[i] = (char)('0' + v % 10);
    v /= 10;
  }
  memcpy(buf + 10, ".tmp", 5);
}

// A file that the line itself creates later, by a redirection or through a
// program that it names, may not exist yet when the parse takes its scratch
// names. So every name of scratch form in the line is left alone, wherever
// it stands and whatever it is for; leaving one alone too many costs a
// counter value. Quote characters are left out as the option reader drops
// them, and the letter case does not count, as on DOS.
void tmpnamed(CmdList *l, const char *line) {
  for (const char *p = line; *p; p++) {
    if (*p != '#') continue;
    char t[11];
    int n = 0;
    for (const char *q = p + 1; *q && n < 11; q++)
      if (*q != '\'' && *q != '"') t[n++] = *q;
    if (n < 11 || t[7] != '.' || (t[8] | 0x20) != 't' || (t[9] | 0x20) != 'm' ||
        (t[10] | 0x20) != 'p')
      continue;
    long v = 0;
    int i = 0;
    while (i < 7 && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0');
    if (i == 7 && v < NSCRATCH) l->named[v / 8] |= (uint8_t)(1 << (v % 8));
  }
}

// The file is created exclusively, so a name that exists (a file, a
// directory, a link) is never reused: the next value is tried, at most once
// round the counter.
char *tmpname(const CmdList *l, Pfile *own, int *h) {
  char cand[TMPNAME + 1];
  for (int tries = 0; tries < NSCRATCH; tries++) {
    int v = tmpcounter();
    if (l->named[v / 8] & (1 << (v % 8))) continue;
    fmtname(cand, v);
    char *copy = static_cast<char *>(palloc(sizeof cand));
    if (!copy) return nullptr;
    memcpy(copy, cand, sizeof cand);
    int r = pnewfile(copy, own, h);
    if (r == 0) return copy;
    pfree(copy);
    if (r < 0) return nullptr;
  }
  return nullptr;
}

void rmfile(Pfile *f) {
  if (pdelete(f) < 0 && perrno() != PENOENT)
    sprint(errstream, "DAZoro: Can't delete '%s': %s\n", f->name, perrtext(perrno()));
}

// How an option of n bytes at p is written so that the response-file
// reader gives it back exactly: the quote to put around it, 0 for a plain
// word, or -1 when no form can carry it.
static int optform(const char *p, size_t n) {
  if (n > (size_t)MAXWORD) return -1;
  int squote = 0, dquote = 0, blank = 0;
  for (size_t i = 0; i < n; i++) {
    switch (p[i]) {
      case '\'':
        squote = 1;
        break;
      case '"':
        dquote = 1;
        break;
      case ' ':
      case '\t':
        blank = 1;
        break;
      case '\r':
      case '\n':
        return -1;
    }
  }
  if (!squote) return '\'';
  if (!dquote) return '"';
  if (blank || p[0] == '\'' || p[0] == '"') return -1;
  return 0;
}

// Writes one option and the blank after it; gives 0, or -1 when the option
// cannot be carried or a write failed.
static int putopt(Stream *f, const char *p, size_t n) {
  int q = optform(p, n);
  if (q < 0) return -1;
  char pair[2] = {(char)q, ' '};
  if (q && swrite(f, pair, 1) < 0) return -1;
  if (swrite(f, p, n) < 0) return -1;
  return q ? swrite(f, pair, 2) : swrite(f, pair + 1, 1);
}

void writeopts(CmdList *l, CmdNode *k, const char *opts) {
  // Written through the handle that created it: opening the new file
  // again would cost two more calls a command (on DOS a seek too), and
  // truncating it would cost more, as a file system may flush a file that
  // was truncated to nothing and written again when it is closed.
  int h = -1;
  char *name = tmpname(l, &k->optown, &h);
  Stream *f = name ? shopen(h, "wt") : nullptr;
  if (!f) {
    // The empty scratch file would be recorded nowhere.
    if (name) {
      rawclose(h);
      rmfile(&k->optown);
      pfree(name);
    }
    cmderror(l, "Can't create responce file");
    return;
  }
  int bad = 0;
  for (const char *p = opts; *p && !bad;) {
    const char *tab = strchr(p, '\t');
    size_t n = tab ? (size_t)(tab - p) : strlen(p);
    bad = putopt(f, p, n) < 0;
    if (!tab) break;
    p = tab + 1;
  }
  if (sclose(f) < 0) bad = 1;
  if (bad) cmderror(l, "Error writing responce file");
  k->optfile = name;
}
