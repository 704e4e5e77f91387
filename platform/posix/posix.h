// Helpers shared by the files of the POSIX backend.
#pragma once

#include <stddef.h>

struct Pfile;
struct Stream;

// Writes all n bytes to a handle, through short writes and EINTR; 0 or -1.
int writeall(int fd, const void *p, size_t n);
// Empties a stream's buffer and clears its end and error marks, after its
// handle was pointed elsewhere.
void sreset(Stream *s);
// Opens a file with open's flags (through EINTR); with own, the file is
// owned through it (see Pfile), made and owned with no ending signal in
// between. Gives the handle, or -1 with errno set.
int openowned(const char *name, int oflags, Pfile *own);
