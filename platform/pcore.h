// Platform services that a freestanding program can have: what the
// launcher needs. No heap, no C++ library, no exceptions; the same
// declarations serve the host backend and the DOS real-mode backend.
#pragma once

// Error numbers that the launcher names itself. Both backends use these
// values (the DOS backend maps DOS error codes onto them).
constexpr int PENOENT = 2;  // "No such file or directory"
constexpr int PE2BIG = 7;   // "Argument list too long"
constexpr int PEINVAL = 22; // "Invalid argument"

// Error number of the last failed call, and the standard text of a number;
// 0 gives "Error 0".
int perrno();
const char *perrtext(int err);

// Writes a NUL-terminated text on standard error in text mode (LF as CR LF),
// as one write where the platform allows.
void perrput(const char *text);

// The BIOS equipment word; bit 1 is set when a math coprocessor is present.
unsigned pequip();
// Test hook: when not -1, pequip gives this value instead.
extern long pequiphook;

// A file that the program made and deletes itself, owned through this
// record from its creation until pdelete. A signal that ends the program
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ on the host) deletes every
// owned file first, and the program then ends by that signal. The record
// and its name must live while the file is owned. Where no such signal
// exists (DOS) nothing is deleted early, and pdelete just deletes.
struct Pfile {
  Pfile *next;  // none while the file is not owned
  Pfile *prev;
  const char *name;
};

// A file written as raw bytes: created, or truncated when it exists; a
// symbolic link is not followed, and a name that holds something other than
// a regular file (a FIFO, a device) is refused. With own, the file is owned through it
// from the moment it exists. Gives a handle or -1.
int rawcreate(const char *name, Pfile *own);
// Gives the number of bytes written, or -1.
int rawwrite(int h, const void *p, unsigned n);
int rawclose(int h);
// Deletes a file; gives 0 or -1.
int premove(const char *name);
// Deletes a file made with an owning record and gives it up, with no
// ending signal in between; gives 0 or -1.
int pdelete(Pfile *f);

// Takes the current directory's lock, for a file whose fixed name there
// only one program at a time may use: waits while another program holds
// it, and holds it until the program ends (past its exit handlers). Where
// the directory cannot be locked, the program goes on without the lock,
// and plockerr tells why.
void plockcwd();
// The error number of plockcwd's failure to take the lock; 0 while the
// lock is held, where the platform needs none, or before plockcwd.
int plockerr();

// Registers a handler that runs at every orderly end (pexit, and the
// return of the entry); gives 0 or -1.
int patexit(void (*fn)());
// Flushes and closes the streams, runs the exit handlers, ends the process.
[[noreturn]] void pexit(int status);

// Starts the launcher's extender by name, searched for the platform's way.
// wait 0: in place of the running program; returns only when the start
// failed, with -1. wait 1: as a child; gives its exit code, or -1.
// The error number tells why a start failed; it is 0 after a start that
// did not fail, where a program can end with the code -1 (Windows).
int pstart(const char *prog, const char *const argv[], int wait);

// 1 where a started program receives its arguments whole: the host's exec,
// or DOS, where the command tail puts an argument that holds a blank in
// quotes that the program's start-up takes off again.
int pwholeargs();

// The program's entry. The platform's start-up calls it with the argument
// vector, whose entry 0 is the full path of the running program's file in
// DOS form (on the host, '/' written as '\'), and passes its result to pexit.
int appmain(int argc, char **argv);
