// Helpers shared by the files of the POSIX backend.
#pragma once

struct Pfile;

// Opens a file with open's flags (through EINTR, unless an ending signal
// came meanwhile); with own, the file is owned through it (see Pfile), made
// and owned with no ending signal in between. With regular, only a regular
// file is taken: a FIFO or a device is refused (EINVAL, or ENXIO for a FIFO
// that no one reads) without waiting in the open. Gives the handle, or -1
// with errno set.
int openowned(const char *name, int oflags, Pfile *own, int regular);

// Starts a program in place of this one: the file fd when fd >= 0, else the
// file path. SIGCHLD goes back to what the program was started with, so the
// new program gets it as this one got it. Returns only when the start
// failed, with -1 and errno set, and children can then be waited for again.
int pexecas(const char *path, char *const argv[], int fd);

// The full path of the running program's file, its links resolved, into
// path (PATH_MAX bytes): the link that the system keeps in /proc, or
// without /proc the name the program was started under (AT_EXECFN), made
// absolute, when it names a regular file with the program headers the
// program was loaded from. Gives 0, or -1 with errno set (ENOENT when no
// such file is found).
int pselffile(char *path);
