// Helpers shared by the files of the POSIX backend.
#pragma once

#include <signal.h>
#include <stddef.h>

struct Pfile;
struct Stream;

// Writes all n bytes to a handle, through short writes and EINTR; 0 or -1.
int writeall(int fd, const void *p, size_t n);
// Empties a stream's buffer and clears its end and error marks, after its
// handle was pointed elsewhere.
void sreset(Stream *s);
// Holds off the signals that end the program with their owned files
// deleted, saving the mask in *old; letending puts the mask back.
void holdending(sigset_t *old);
void letending(const sigset_t *old);
// Owns the file name through f; the caller holds the ending signals.
void ownfile(Pfile *f, const char *name);
