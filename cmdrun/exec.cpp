// Execution: each command started in turn and waited for, with standard
// input and output pointed at its files.
#include <string.h>

#include "cmdrun.h"
#include "platform.h"

int savedin;
int savedout;

struct Builtin {
  const char *name;
  const char *prog;
};

// Command names that start the package's own programs.
static const Builtin builtins[2] = {
    {"echo", "qsay"},
    {"cat", "qtap"},
};

// Compares two names without regard to the case of ASCII letters.
static int samename(const char *a, const char *b) {
  for (;; a++, b++) {
    int x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return 0;
    if (x == 0) return 1;
  }
}

const char *builtin(const char *name) {
  for (const Builtin &b : builtins)
    if (samename(name, b.name)) return b.prog;
  return name;
}

int reassign(CmdList *l, Stream *s, const char *name, const char *mode, int *saved) {
  sflush(s);
  if (*saved == 0) *saved = pdup(s->fd);
  if (*saved == -1) {
    cmderror(l, "Can't reassign file");
    return -1;
  }
  if (sreopen(s, name, mode) == 0) return 0;
  pdup2(*saved, s->fd);
  cmderror(l, "Can't reassign file");
  return -1;
}

// The pipe rule and the block rule, for command k of a block followed by
// block nb. A command's own redirection is never overridden, and the
// receiver only borrows the name: its flags carry neither bit 1 nor bit 2.
static void handover(CmdNode *k, CmdBlock *nb) {
  if (k->term == TPIPE) {
    CmdNode *r = k->next;
    if (r && !r->infile) {
      r->infile = k->outfile;
      r->inflags = 0;
    }
  } else if (k->term == TEND && nb && k->name[0] && !k->outfile) {
    // The head command after a group lends the group its output; the
    // commands after the first that receives it append.
    CmdNode *h = nb->first;
    if (h->outfile) {
      k->outfile = h->outfile;
      k->outflags = h->outflags & FLAPPEND;
      h->outflags |= FLAPPEND;
    }
  }
}

// Starts command k with its redirections and waits for it, with its trace
// line; the standard handles are back in place afterwards. Gives 0, or -1
// when the program could not be started or a handle could not be put back
// (the later commands would run on the wrong files).
static int launch(CmdList *l, CmdNode *k) {
  const char *prog = builtin(k->name);
  const char *argv[3] = {prog, nullptr, nullptr};
  char optarg[OPTARG];
  if (tracing) sprint(errstream, "%s: %s", progname, prog);
  if (k->optfile) {
    size_t n = strlen(k->optfile);
    if (n > OPTARG - 2) n = OPTARG - 2;
    optarg[0] = '@';
    memcpy(optarg + 1, k->optfile, n);
    optarg[n + 1] = 0;
    argv[1] = optarg;
    if (tracing) sprint(errstream, " %s", optarg);
  }
  if (k->infile) {
    reassign(l, instream, k->infile, "rt", &savedin);
    if (tracing) sprint(errstream, " <%s", k->infile);
  }
  if (k->outfile) {
    int append = k->outflags & FLAPPEND;
    char mode[3] = {append ? 'a' : 'w', sbinary(outstream) ? 'b' : 't', 0};
    reassign(l, outstream, k->outfile, mode, &savedout);
    if (tracing) sprint(errstream, " %s%s", append ? ">>" : ">", k->outfile);
  }
  if (tracing) sputs("\n", errstream);
  sflushall();
  // A program may end with the code -1 where exit codes have 32 bits: only
  // a start that failed has an error number with it.
  int r = pspawn(prog, argv);
  int failed = r == -1 && perrno() != 0;
  if (failed) pperror("DAZoro");
  sflushall();
  int back = 0;  // 0, or -1 when a handle could not be put back
  if (k->infile && savedin != -1) back |= pdup2(savedin, instream->fd);
  if (k->outfile && savedout != -1) back |= pdup2(savedout, outstream->fd);
  if (back) cmderror(l, "Can't restore file");
  return failed ? -1 : back;
}

int execcmds(CmdList *l) {
  for (CmdBlock *b = l->blocks; b; b = b->next) {
    for (CmdNode *k = b->first; k; k = k->next) {
      handover(k, b->next);
      if (k->name[0] && launch(l, k) < 0) return -1;
    }
  }
  return 0;
}
