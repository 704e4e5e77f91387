// Helpers shared by the files of the POSIX backend.
#pragma once

#include <stddef.h>

struct Stream;

// Writes all n bytes to a handle, through short writes and EINTR; 0 or -1.
int writeall(int fd, const void *p, size_t n);
// Empties a stream's buffer and clears its end and error marks, after its
// handle was pointed elsewhere.
void sreset(Stream *s);
