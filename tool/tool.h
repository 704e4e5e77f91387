// The concatenation tool's argument expansion.
#pragma once

struct Stream;

constexpr int MAXARGS = 127;  // entries of an expanded vector, the program name included
constexpr int MAXWORD = 255;  // bytes of a response-file word

// Cuts a DOS path to its last component, up to its first '.', lower-cased
// in ASCII; edits the path in place and gives the start of the name.
char *fixargv0(char *path);
// Index of the first argument from 1 on that begins with '@', or 0.
int findat(int argc, char **argv);
// Reads the next response-file word into buf (MAXWORD + 1 bytes); gives its
// length, or -1 when the input ends before a word starts (buf untouched).
int readword(Stream *f, char *buf);
// The vector that expandargs allocated last; it lives as long as the
// program, held from here.
extern char **expanded;

// Sets progname from entry 0 and replaces every "@name" argument by the
// words of that response file; gives the vector to use and updates *argc.
char **expandargs(int *argc, char **argv);
