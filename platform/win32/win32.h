// Helpers shared by the files of the Windows backend.
#pragma once

#include <windows.h>

struct Pfile;

// The program's handles are small numbers, as on the other platforms: 0, 1
// and 2 are the process's standard handles (whatever GetStdHandle gives
// now), 3 and up slots of this table of Win32 handles. None of them is
// inheritable: a child gets only the standard handles it is given.
constexpr int NHANDLES = 64;
// The Win32 handle of a program handle, or INVALID_HANDLE_VALUE.
HANDLE wget(int h);
// Takes a free slot for a Win32 handle; gives its number (3 or higher), or
// -1 with the error number set and w closed.
int wput(HANDLE w);

// The error number of the last failed call (perrno); wfail sets it from a
// Win32 error code and gives -1. A code with no error number of ours is
// kept as WINERR plus the code, and perrtext shows it with its number.
extern int lasterr;
constexpr int WINERR = 1 << 20;
int wfail(DWORD winerr);

// UTF-8 to UTF-16 and back, in memory from rawalloc (rawfree it); none when
// there is no memory or the text is not valid there.
wchar_t *widen(const char *s);
char *narrow(const wchar_t *w);

// Opens a file by its UTF-8 name as CreateFileW does, sharing it with every
// other open (read, write, delete), with a handle that is not inherited;
// with plain, only a plain file (no link, junction, directory or device),
// which is then refused with nothing done to it. Gives the Win32 handle, or
// INVALID_HANDLE_VALUE with the error number set.
HANDLE wopenfile(const char *name, DWORD access, DWORD disposition, int plain);
// The same; with own, the file is owned through it (see Pfile) from the
// moment it exists.
HANDLE wopen(const char *name, DWORD access, DWORD disposition, Pfile *own, int plain);

// The full path of this program's file, in UTF-8 (static memory).
const char *wself();

// Starts a program: app is its file (UTF-8), line its whole command line
// (UTF-8, the program's own name first). The child gets this program's
// standard handles and no other handle, the same directory and
// environment. Gives 0 and its exit code once it has ended, or -1 with the
// error number set.
int wrun(const char *app, const char *line, DWORD *code);

// Writes argv[0], argv[1], ... into a command line so that a program whose
// start-up splits the way ours does (the DOS rules) gets back each word:
// argv[0] as the program's name, the others as arguments. Gives the line in
// memory from rawalloc, or none when there is no memory.
char *wjoin(const char *first, const char *const argv[]);

// The first word of the command line that the stand-in writes when it runs
// the program held in a qtap.exe: in place of the program's own name, so
// that the same file starts as the program and not as the launcher.
constexpr char IMAGEMARK[] = "*qtap-image*";
