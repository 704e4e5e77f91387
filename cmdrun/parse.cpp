// The command-line parser: one step reads a command, its options and one
// terminator, and records them in the list.
#include <string.h>

#include "cmdrun.h"
#include "platform.h"

static int iswhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ')' ';' '<' '>' '|': they end a command word, an option text outside
// quotes and a file name.
static int isstop(int c) { return c == ')' || c == ';' || c == '<' || c == '>' || c == '|'; }

static int endsword(int c) { return c == 0 || iswhite(c) || c == '(' || isstop(c); }

// CR and LF belong to a file name.
static int endsname(int c) { return c == 0 || c == ' ' || c == '\t' || c == '(' || isstop(c); }

const char *skipspace(const char *p) {
  while (iswhite((unsigned char)*p)) p++;
  return p;
}

const char *cmdword(CmdList *l, const char *p, char *buf) {
  size_t n = 0;
  for (; !endsword((unsigned char)*p); p++, n++)
    if (n < MAXTOKEN) buf[n] = *p;
  buf[n < MAXTOKEN ? n : MAXTOKEN] = 0;
  if (n >= MAXTOKEN) cmderror(l, "Too long command");
  return p;
}

const char *cmdopts(CmdList *l, const char *p, char *buf) {
  size_t n = 0;  // characters of the text, those beyond the limit included
  for (;;) {
    p = skipspace(p);
    int quote = 0;
    int c;
    for (;;) {
      c = (unsigned char)*p;
      if (c == 0) break;
      if (quote) {
        p++;
        if (c == quote) {
          quote = 0;
          continue;
        }
        if (c == '\t') c = ' ';
      } else if (c == '\'' || c == '"') {
        quote = c;
        p++;
        continue;
      } else if (iswhite(c) || isstop(c)) {
        break;
      } else {
        p++;
      }
      if (n < MAXOPTS) buf[n] = (char)c;
      n++;
    }
    if (c == 0 || isstop(c)) break;
    if (n < MAXOPTS) buf[n] = '\t';
    n++;
  }
  buf[n < MAXOPTS ? n : MAXOPTS] = 0;
  if (n >= MAXOPTS) cmderror(l, "Too many options");
  return p;
}

const char *cmdfile(CmdList *l, const char *p, char *buf, char **field) {
  p = skipspace(p);
  if (!*p) return nullptr;
  size_t n = 0;
  for (; !endsname((unsigned char)*p); p++, n++)
    if (n < MAXTOKEN) buf[n] = *p;
  size_t len = n < MAXTOKEN ? n : MAXTOKEN;
  buf[len] = 0;
  char *copy = static_cast<char *>(palloc(len + 1));
  if (copy) {
    memcpy(copy, buf, len + 1);
    *field = copy;
  } else {
    cmderror(l, "Out of memory");
  }
  if (n >= MAXTOKEN) cmderror(l, "Too long command");
  return p;
}

// Lets go of the name that a command's output holds, before a new one
// takes its place. The old name is referred to by nothing else: it is freed
// when the command owned it, and a pipe's scratch file that it named is
// deleted now, as clean-up would never find it.
static void dropout(CmdNode *k) {
  if (k->outfile && (k->outflags & FLOWNED)) {
    if (k->outflags & FLSCRATCH) rmfile(&k->outown);
    pfree(k->outfile);
  }
  k->outfile = nullptr;
}

const char *parsecmd(CmdList *l, const char *p, char *buf) {
  p = skipspace(p);
  if (!*p) return nullptr;
  if (*p == '(') {
    if (!newblock(l)) cmderror(l, "Out of memory for block");
    l->depth++;
    return p + 1;
  }
  p = cmdword(l, p, buf);
  if (buf[0]) {
    CmdNode *k = newcmd(l, buf);
    if (!k) {
      // The line fails here; what follows would only be misread.
      cmderror(l, "Out of memmory");
      return nullptr;
    }
    p = cmdopts(l, p, buf);
    if (buf[0]) writeopts(l, k, buf);
    p = skipspace(p);
  }
  CmdNode *k = l->current->last;
  char *name = nullptr;
  const char *next;
  switch (*p) {
    case 0:
      k->term = TEND;
      return nullptr;
    case ')':
      if (l->depth > 0)
        l->depth--;
      else
        cmderror(l, "Mismatched brackets");
      if (!newblock(l)) cmderror(l, "Out of memory for block");
      k->term = TEND;
      return p + 1;
    case ';':
      k->term = TEND;
      return p + 1;
    case '<':
      next = cmdfile(l, p + 1, buf, &name);
      if (name) {
        // An input never owns a scratch file: a pipe's reader borrows it.
        if (k->inflags & FLOWNED) pfree(k->infile);
        k->infile = name;
      }
      k->inflags = FLOWNED;
      k->term = TIN;
      return next;
    case '>': {
      int append = p[1] == '>';
      next = cmdfile(l, p + 1 + append, buf, &name);
      // With no new name, a name that the command holds keeps its flags.
      if (name || !k->outfile) {
        if (name) {
          dropout(k);
          k->outfile = name;
        }
        if (append) k->outflags = FLAPPEND;
        k->outflags = (uint16_t)((k->outflags | FLOWNED) & ~FLSCRATCH);
      }
      k->term = TOUT;
      return next;
    }
    case '|':
      dropout(k);
      k->outfile = tmpname(l, &k->outown, nullptr);
      k->outflags = k->outfile ? FLOWNED | FLSCRATCH : 0;
      // Without its file the pipe's two ends would run on the console.
      if (!k->outfile) cmderror(l, "Can't create pipe file");
      k->term = TPIPE;
      return p + 1;
    default:
      cmderror(l, "Syntax error");
      return p + 1;
  }
}
