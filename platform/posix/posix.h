// Helpers shared by the files of the POSIX backend.
#pragma once

struct Pfile;

// Opens a file with open's flags (through EINTR); with own, the file is
// owned through it (see Pfile), made and owned with no ending signal in
// between. Gives the handle, or -1 with errno set.
int openowned(const char *name, int oflags, Pfile *own);
