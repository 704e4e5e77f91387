// A text dump of a parsed list, for tests and debugging.
#include "cmdrun.h"
#include "platform.h"

// Writes bytes as they are, except control bytes, bytes from 0x7F on and
// '"', which go out as \xHH.
static void putesc(Stream *s, int c) {
  if (c >= 0x20 && c < 0x7F && c != '"')
    sputc(c, s);
  else
    sprint(s, "\\x%02X", c);
}

// Writes a name in double quotes, escaped; none shows as "-".
static void putname(Stream *s, const char *name) {
  if (!name) {
    sputc('-', s);
    return;
  }
  sputc('"', s);
  for (const char *p = name; *p; p++) putesc(s, (unsigned char)*p);
  sputc('"', s);
}

// Writes " what name flags" for a file field that holds a name or flags.
static void putfile(Stream *s, const char *what, const char *name, unsigned flags) {
  if (!name && !flags) return;
  sprint(s, " %s ", what);
  putname(s, name);
  sprint(s, " %u", flags);
}

// Format: "block" lines; under each, one line per command:
//   "name" term [opt "file" [bytes]] [in "file" flags] [out "file" flags]
// where a field without a name but with flags shows "-" for the name.
void dumpcmds(const CmdList *l, Stream *s) {
  for (const CmdBlock *b = l->blocks; b; b = b->next) {
    sputs("block\n", s);
    for (const CmdNode *k = b->first; k; k = k->next) {
      sputc(' ', s);
      putname(s, k->name);
      sprint(s, " %u", k->term);
      if (k->optfile) {
        sputs(" opt ", s);
        putname(s, k->optfile);
        sputs(" [", s);
        Stream *f = sopen(k->optfile, "rb");
        for (int c; f && (c = sgetc(f)) >= 0;) putesc(s, c);
        if (f) sclose(f);
        sputc(']', s);
      }
      putfile(s, "in", k->infile, k->inflags);
      putfile(s, "out", k->outfile, k->outflags);
      sputc('\n', s);
    }
  }
  if (l->depth) sprint(s, "depth %d\n", (int)l->depth);
}
