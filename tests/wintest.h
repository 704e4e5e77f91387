// The few Win32 calls that the unit tests make on Windows, behind plain
// functions, so that no test source includes windows.h (whose macros and
// types, MAXWORD or SCODE, clash with the code's own names). Handles are
// Win32 handles as void pointers.
#pragma once

#include <stddef.h>

// The process's standard handle 0, 1 or 2, and its replacement.
void *wstdget(int h);
void wstdset(int h, void *w);
// Opens an existing file for writing, shared with every other open; none
// when it cannot.
void *wopenw(const char *name);
void wclose(void *w);
// A named pipe's server end, for reading, one instance; none when it
// cannot be made. A client opened by name connects to it.
void *wpipe(const char *name);
// The identity of this process.
unsigned long wpid();
// Memory of n bytes, a multiple of the page, between two reserved pages
// that cannot be touched, committed and zero; wfree gives all of it back.
unsigned char *wguarded(size_t n, size_t page);
void wfree(unsigned char *m, size_t page);
