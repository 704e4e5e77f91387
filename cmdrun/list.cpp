// The command list: blocks of commands, and the runner's error report.
#include <string.h>

#include "cmdrun.h"
#include "platform.h"

void cmderror(CmdList *l, const char *msg) {
  sprint(errstream, "DAZoro: %s\n", msg);
  l->errors++;
}

CmdNode *newcmd(CmdList *l, const char *name) {
  size_t n = strlen(name);
  CmdNode *k = static_cast<CmdNode *>(palloc(sizeof(CmdNode) + n + 1));
  if (!k) return nullptr;
  k->next = nullptr;
  k->name = reinterpret_cast<char *>(k + 1);
  memcpy(k->name, name, n + 1);
  k->optfile = k->infile = k->outfile = nullptr;
  k->inflags = k->outflags = 0;
  k->term = TNONE;
  k->optown = k->outown = Pfile{nullptr, nullptr, nullptr};
  CmdBlock *b = l->current;
  if (b->last) b->last->next = k;
  b->last = k;
  return k;
}

CmdBlock *newblock(CmdList *l) {
  CmdBlock *b = static_cast<CmdBlock *>(palloc(sizeof(CmdBlock)));
  if (!b) return nullptr;
  b->next = l->current ? l->current->next : nullptr;
  if (l->current) l->current->next = b;
  l->current = b;
  b->first = b->last = nullptr;
  CmdNode *head = newcmd(l, "");
  if (!head) return nullptr;
  b->first = head;
  return b;
}
