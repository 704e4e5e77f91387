// The command runner: a command line parsed into blocks of commands, with
// scratch files for pipes and option files for options, run one command at
// a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "qtap.h"

// Bits of inflags and outflags.
constexpr uint16_t FLOWNED = 1;    // the command owns the name text
constexpr uint16_t FLSCRATCH = 2;  // the file is a scratch file (deleted with its owner)
constexpr uint16_t FLAPPEND = 8;   // output is appended (outflags only)

// Codes of term: the last terminator read for a command.
constexpr uint8_t TNONE = 0;
constexpr uint8_t TPIPE = 1;  // '|'
constexpr uint8_t TIN = 2;    // '<'
constexpr uint8_t TOUT = 3;   // '>' or '>>'
constexpr uint8_t TEND = 4;   // ';', ')' or the end of the line

constexpr size_t MAXTOKEN = 512;          // characters stored of a command word or file name
constexpr size_t MAXOPTS = 511;           // characters stored of an option text
constexpr size_t WORKBUF = MAXTOKEN + 1;  // the parser's work buffer
constexpr size_t TMPNAME = 14;            // characters of a scratch name ".\#nnnnnnn.tmp"
constexpr int NSCRATCH = 32768;           // values of the scratch counter
constexpr size_t OPTARG = 24;             // "@", a scratch name and a NUL, with room to spare

struct CmdNode {
  CmdNode *next;
  char *name;     // the text behind the record, in the same allocation
  char *optfile;  // always owned, always a scratch file
  char *infile;
  uint16_t inflags;
  char *outfile;
  uint16_t outflags;
  uint8_t term;
  Pfile optown;  // owns the option file for the platform (a signal deletes it)
  Pfile outown;  // owns outfile when it is the command's own scratch file
};

struct CmdBlock {
  CmdBlock *next;
  CmdNode *first;  // the head command, with the empty name
  CmdNode *last;
};

struct CmdList {
  CmdBlock *blocks;
  CmdBlock *current;  // where new commands go; the last block while parsing
  int32_t depth;      // '(' not yet closed
  int32_t errors;     // reports through cmderror; after a clean parse, the result of execution
  uint8_t named[NSCRATCH / 8];  // a bit per scratch value that the line names itself
};

extern int tracing;   // trace lines on standard error; set from TRACEDOS by runcmd
extern int tmpcount;  // the scratch counter; tests set it to place the next name
extern int savedin;   // duplicates of the standard handles: 0 not yet made, -1 failed
extern int savedout;

// list.cpp

// Writes "DAZoro: msg" as a line on standard error and counts the error.
void cmderror(CmdList *l, const char *msg);
// Appends a command named name to the current block; gives it, or none
// when no memory is left (the list is then unchanged).
CmdNode *newcmd(CmdList *l, const char *name);
// Inserts a block with its head command behind the current one and makes
// it current; gives it, or none when no memory is left. When only the head
// command could not be made, the block is linked and current but empty.
CmdBlock *newblock(CmdList *l);

// scratch.cpp

// Next value of the scratch counter, 1 to 32767 and then 0 again.
int tmpcounter();
// Marks in l->named every scratch name that the line holds anywhere, with
// its quote characters left out: "#", seven digits and ".tmp" in any case.
void tmpnamed(CmdList *l, const char *line);
// Creates a new, empty scratch file in the current directory, under a name
// that l's line does not name, owned through own when it is given, and left
// open for writing with its handle in *h when h is given; gives the name,
// or none when no name could be made. The caller frees the name, after
// pdelete when the file is owned.
char *tmpname(const CmdList *l, Pfile *own, int *h);
// Deletes a scratch file that the runner made (see pdelete). One that stays
// behind is reported on standard error, but not counted in the list's
// errors: the result of the line stays what it was. One that is gone
// already is no failure.
void rmfile(Pfile *f);
// Writes the tab-separated options into a fresh option file and records it
// in k->optfile; failures go through cmderror.
void writeopts(CmdList *l, CmdNode *k, const char *opts);

// parse.cpp

// First position at or after p that is not blank, tab, LF or CR.
const char *skipspace(const char *p);
// Copies the command word at p into buf; gives the position that ended it.
const char *cmdword(CmdList *l, const char *p, char *buf);
// Leaves the option text at p in buf, options separated by tabs; gives the
// position that ended it: the end of the line or one of ) ; < > |.
const char *cmdopts(CmdList *l, const char *p, char *buf);
// Reads a redirection's file name at p into a new copy in *field; gives
// none when only white space is left, else the position that ended it.
const char *cmdfile(CmdList *l, const char *p, char *buf, char **field);
// One parse step at p: at most a command, its options and one terminator.
// Gives where the next step starts, or none at the end of the line.
const char *parsecmd(CmdList *l, const char *p, char *buf);

// exec.cpp

// The program that runs a command: "qsay" for "echo", "qtap" for "cat"
// (in any letter case), else the name itself.
const char *builtin(const char *name);
// Points standard input or output s at a file, saving its handle first in
// *saved (once for the life of the process); gives 0, or -1 after
// "Can't reassign file" with the stream left where it was.
int reassign(CmdList *l, Stream *s, const char *name, const char *mode, int *saved);
// Runs the commands of a parsed list in order; gives 0 when every named
// command was started, or -1 at the first that could not be.
int execcmds(CmdList *l);

// run.cpp

// Sets up an empty list and makes its first block; gives 0, or -1 (with
// nothing left allocated) when no memory is left.
int newlist(CmdList *l);
// Marks the scratch names that the line names, then runs parse steps over
// it until it ends or an error is counted.
void parseline(CmdList *l, const char *line, char *buf);
// Deletes the option files and the owned scratch files, and frees the list.
void freecmds(CmdList *l);

// dump.cpp

// Writes the list as text: one line per block and per command, with its
// term, files, flags and the bytes of its option file.
void dumpcmds(const CmdList *l, Stream *s);
