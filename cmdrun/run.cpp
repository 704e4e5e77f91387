// The runner's entry: one command line parsed, run and cleaned up.
#include <string.h>

#include "cmdrun.h"
#include "platform.h"

int tracing;

int newlist(CmdList *l) {
  l->blocks = l->current = nullptr;
  l->depth = l->errors = 0;
  memset(l->named, 0, sizeof l->named);
  if (newblock(l)) {
    l->blocks = l->current;
    return 0;
  }
  // A first block without its head command is linked nowhere else.
  pfree(l->current);
  l->blocks = l->current = nullptr;
  return -1;
}

// The line cannot be run: it is shown with the report, the scratch and
// option files that the parse made are deleted, and the program ends.
[[noreturn]] static void cmdfail(CmdList *l, const char *line) {
  sprint(errstream, "%s\n", line);
  cmderror(l, "Command failed");
  freecmds(l);
  pexit(99);
}

int runcmd(const char *line) {
  CmdList l;
  char buf[WORKBUF];
  if (newlist(&l) < 0) {
    cmderror(&l, "Out of memory for block");
    cmdfail(&l, line);
  }
  tracing = pgetenv("TRACEDOS") != nullptr;
  if (tracing) sprint(errstream, "\n%s: %s\n", progname, line);
  parseline(&l, line, buf);
  if (l.errors) cmdfail(&l, line);
  l.errors = execcmds(&l);
  freecmds(&l);
  return l.errors;
}

void parseline(CmdList *l, const char *line, char *buf) {
  tmpnamed(l, line);
  for (const char *p = line; p && l->errors == 0;) p = parsecmd(l, p, buf);
}

// Deletes a scratch file that the runner made, with its trace line.
static void delfile(Pfile *f) {
  if (tracing) sprint(errstream, "%s: del %s\n", progname, f->name);
  rmfile(f);
}

void freecmds(CmdList *l) {
  CmdBlock *b = l->blocks;
  while (b) {
    CmdBlock *nb = b->next;
    CmdNode *k = b->first;
    while (k) {
      CmdNode *nk = k->next;
      if (k->optfile) {
        delfile(&k->optown);
        pfree(k->optfile);
      }
      // Only an output owns a scratch file: a pipe's reader borrows it.
      if (k->inflags & FLOWNED) pfree(k->infile);
      if (k->outflags & FLOWNED) {
        if (k->outflags & FLSCRATCH) delfile(&k->outown);
        pfree(k->outfile);
      }
      pfree(k);
      k = nk;
    }
    pfree(b);
    b = nb;
  }
  l->blocks = l->current = nullptr;
}
