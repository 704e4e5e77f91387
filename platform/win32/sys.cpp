// Allocation, files, errors, the environment, processes and the launcher's
// services on Windows.
#include <stdlib.h>

#include "../dostail.h"
#include "platform.h"
#include "sysio.h"
#include "win32.h"

// ----------------------------------------------------------------- errors

int lasterr;

namespace {

// Error numbers beyond those of pcore.h, with the Linux build's values and
// texts, so that a message reads the same on both.
constexpr int PENOEXEC = 8, PEBADF = 9, PENOMEM = 12, PEACCES = 13, PEEXIST = 17,
              PEISDIR = 21, PEMFILE = 24, PEFBIG = 27, PENOSPC = 28, PEPIPE = 32,
              PENAMETOOLONG = 36;

struct Winerr {
  DWORD code;
  int err;
};

// Win32 error codes and the error numbers they are reported as; any other
// code is reported with its number (WINERR).
constexpr int NWINERRS = 25;
const Winerr winerrs[NWINERRS] = {
    {ERROR_FILE_NOT_FOUND, PENOENT},      {ERROR_PATH_NOT_FOUND, PENOENT},
    {ERROR_INVALID_DRIVE, PENOENT},       {ERROR_BAD_NETPATH, PENOENT},
    {ERROR_BAD_PATHNAME, PENOENT},        {ERROR_TOO_MANY_OPEN_FILES, PEMFILE},
    {ERROR_ACCESS_DENIED, PEACCES},       {ERROR_SHARING_VIOLATION, PEACCES},
    {ERROR_LOCK_VIOLATION, PEACCES},      {ERROR_INVALID_HANDLE, PEBADF},
    {ERROR_NOT_ENOUGH_MEMORY, PENOMEM},   {ERROR_OUTOFMEMORY, PENOMEM},
    {ERROR_BAD_FORMAT, PENOEXEC},         {ERROR_BAD_EXE_FORMAT, PENOEXEC},
    {ERROR_FILE_EXISTS, PEEXIST},         {ERROR_ALREADY_EXISTS, PEEXIST},
    {ERROR_DIRECTORY, PEISDIR},           {ERROR_DISK_FULL, PENOSPC},
    {ERROR_HANDLE_DISK_FULL, PENOSPC},    {ERROR_BROKEN_PIPE, PEPIPE},
    {ERROR_NO_DATA, PEPIPE},              {ERROR_FILENAME_EXCED_RANGE, PENAMETOOLONG},
    {ERROR_INVALID_NAME, PEINVAL},        {ERROR_INVALID_PARAMETER, PEINVAL},
    {ERROR_NO_UNICODE_TRANSLATION, PEINVAL},
};

struct Errtext {
  int err;
  const char *text;
};

constexpr int NERRTEXTS = 15;
const Errtext errtexts[NERRTEXTS] = {
    {0, "Error 0"},
    {PENOENT, "No such file or directory"},
    {PE2BIG, "Argument list too long"},
    {PENOEXEC, "Exec format error"},
    {PEBADF, "Bad file descriptor"},
    {PENOMEM, "Cannot allocate memory"},
    {PEACCES, "Permission denied"},
    {PEEXIST, "File exists"},
    {PEISDIR, "Is a directory"},
    {PEINVAL, "Invalid argument"},
    {PEMFILE, "Too many open files"},
    {PEFBIG, "File too large"},
    {PENOSPC, "No space left on device"},
    {PEPIPE, "Broken pipe"},
    {PENAMETOOLONG, "File name too long"},
};

}  // namespace

int wfail(DWORD winerr) {
  lasterr = winerr <= 0xFFFF ? WINERR + (int)winerr : PEINVAL;
  for (const Winerr &w : winerrs)
    if (w.code == winerr) lasterr = w.err;
  return -1;
}

int perrno() { return lasterr; }

const char *perrtext(int err) {
  for (const Errtext &t : errtexts)
    if (t.err == err) return t.text;
  static char text[32];
  if (err >= WINERR) {
    sformat(text, sizeof text, "Windows error %d", err - WINERR);
    return text;
  }
  return "Unknown error";
}

void pperror(const char *prefix) {
  int e = lasterr;
  sprint(errstream, "%s: %s\n", prefix, perrtext(e));
}

void perrput(const char *text) { sputs(text, errstream); }

// ------------------------------------------------------------------ texts

wchar_t *widen(const char *s) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
  if (n <= 0) {
    wfail(ERROR_NO_UNICODE_TRANSLATION);
    lasterr = PENOENT;  // a name that no file can have
    return nullptr;
  }
  wchar_t *w = static_cast<wchar_t *>(rawalloc((unsigned long)n * sizeof(wchar_t)));
  if (!w) {
    wfail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w, n);
  return w;
}

char *narrow(const wchar_t *w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  char *s = n > 0 ? static_cast<char *>(rawalloc((unsigned long)n)) : nullptr;
  if (!s) {
    wfail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, nullptr, nullptr);
  return s;
}

// Up to the longest path Windows takes, with its NUL.
constexpr DWORD MAXWPATH = 32768;

const char *wself() {
  static char *self;
  if (self) return self;
  static wchar_t path[MAXWPATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAXWPATH);
  if (n == 0 || n >= MAXWPATH) path[0] = 0;
  self = narrow(path);
  return self ? self : "";
}

// ------------------------------------------------------------------ files

HANDLE wopenfile(const char *name, DWORD access, DWORD disposition, int plain) {
  wchar_t *w = widen(name);
  if (!w) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  // A plain file only: a symbolic link or a junction is opened as itself,
  // not followed, and then refused with anything else that is no file.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (plain ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(w, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         disposition, flags, nullptr);
  DWORD e = GetLastError();
  // A directory of that name is no file of bytes, as on the other hosts.
  if (h == INVALID_HANDLE_VALUE && e == ERROR_ACCESS_DENIED) {
    DWORD a = GetFileAttributesW(w);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) e = ERROR_DIRECTORY;
  }
  rawfree(w);
  BY_HANDLE_FILE_INFORMATION fi;
  if (h != INVALID_HANDLE_VALUE && plain &&
      (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &fi) ||
       (fi.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    e = ERROR_ACCESS_DENIED;
  }
  if (h == INVALID_HANDLE_VALUE) wfail(e);
  return h;
}

// The attributes of a file or directory by its UTF-8 name, or
// INVALID_FILE_ATTRIBUTES with the error number set.
static DWORD attrs(const char *name) {
  wchar_t *w = widen(name);
  if (!w) return INVALID_FILE_ATTRIBUTES;
  DWORD a = GetFileAttributesW(w);
  DWORD e = GetLastError();
  rawfree(w);
  if (a == INVALID_FILE_ATTRIBUTES) wfail(e);
  return a;
}

int paccess(const char *name) { return attrs(name) == INVALID_FILE_ATTRIBUTES ? -1 : 0; }

int pnewfile(const char *name, Pfile *own, int *h) {
  HANDLE w = wopen(name, GENERIC_WRITE, CREATE_NEW, own, 0);
  if (w == INVALID_HANDLE_VALUE) {
    if (lasterr == PEEXIST) return 1;  // the name is taken
    // A directory of that name, or one that cannot be a file here.
    return paccess(name) == 0 ? 1 : -1;
  }
  if (!h) {
    CloseHandle(w);
    return 0;
  }
  int k = wput(w);
  if (k < 0) {
    if (own) pdelete(own);
    else premove(name);
    lasterr = PEMFILE;
    return -1;
  }
  *h = k;
  return 0;
}

int premove(const char *name) {
  wchar_t *w = widen(name);
  if (!w) return -1;
  BOOL ok = DeleteFileW(w);
  DWORD e = GetLastError();
  rawfree(w);
  return ok ? 0 : wfail(e);
}

// A file that is not a plain file (a symbolic link, a junction, a device)
// is not written through, and is left as it is.
int rawcreate(const char *name, Pfile *own) {
  HANDLE h = wopen(name, GENERIC_WRITE, OPEN_ALWAYS, own, 1);
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (!SetEndOfFile(h)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return wfail(e);
  }
  return wput(h);
}

int rawwrite(int h, const void *p, unsigned n) { return hwrite(h, p, n) == 0 ? (int)n : -1; }

int rawclose(int h) { return hclose(h); }

// ------------------------------------------------------------ environment

namespace {

// Each variable is looked up once: the programs never change their
// environment, and a value given out stays where it is.
constexpr int NENV = 16;
struct Envslot {
  char name[32];
  char *value;
  int found;
};
Envslot envs[NENV];

char *lookup(const char *name) {
  wchar_t *w = widen(name);
  if (!w) return nullptr;
  DWORD n = GetEnvironmentVariableW(w, nullptr, 0);
  char *v = nullptr;
  if (n > 0) {
    wchar_t *buf = static_cast<wchar_t *>(rawalloc(n * sizeof(wchar_t)));
    if (buf && GetEnvironmentVariableW(w, buf, n) < n) v = narrow(buf);
    rawfree(buf);
  }
  rawfree(w);
  return v;
}

}  // namespace

const char *pgetenv(const char *name) {
  size_t n = strlen(name);
  for (Envslot &e : envs) {
    if (!e.found && n < sizeof e.name) {
      memcpy(e.name, name, n + 1);
      e.value = lookup(name);
      e.found = 1;
      return e.value;
    }
    if (e.found && strcmp(e.name, name) == 0) return e.value;
  }
  return lookup(name);  // past the table: looked up afresh each time
}

// -------------------------------------------------------------- processes

char *wjoin(const char *first, const char *const argv[]) {
  // Each byte may take a backslash before it, and each word two quotes and
  // a blank.
  size_t n = 2 * strlen(first) + 4;
  for (int i = 1; argv[i]; i++) n += 2 * strlen(argv[i]) + 3;
  char *line = static_cast<char *>(rawalloc(n));
  if (!line) {
    wfail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The program's name by the rules of a Windows start-up: in quotes, which
  // it cannot hold.
  char *q = line;
  *q++ = '"';
  for (const char *p = first; *p; p++)
    if (*p != '"') *q++ = *p;
  *q++ = '"';
  for (int i = 1; argv[i]; i++) {
    *q++ = ' ';
    q += tailarg(argv[i], q, line + n);
  }
  *q = 0;
  return line;
}

int wrun(const char *app, const char *line, DWORD *code) {
  wchar_t *wapp = widen(app);
  wchar_t *wline = wapp ? widen(line) : nullptr;
  if (!wline) {
    rawfree(wapp);
    return -1;
  }
  // The child inherits inheritable copies of the three standard handles
  // and nothing else: every other handle of ours is made uninheritable.
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE *std[3] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
  HANDLE self = GetCurrentProcess();
  for (int i = 0; i < 3; i++) {
    HANDLE w = wget(i);
    *std[i] = nullptr;
    if (w && w != INVALID_HANDLE_VALUE)
      DuplicateHandle(self, w, self, std[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  PROCESS_INFORMATION pi;
  BOOL ok = CreateProcessW(wapp, wline, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  DWORD e = GetLastError();
  for (int i = 0; i < 3; i++)
    if (*std[i]) CloseHandle(*std[i]);
  rawfree(wapp);
  rawfree(wline);
  if (!ok) return wfail(e);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  if (!GetExitCodeProcess(pi.hProcess, code)) *code = 1;
  CloseHandle(pi.hProcess);
  // A code of -1 is the program's own: no error goes with it.
  lasterr = 0;
  return 0;
}

namespace {

// The last component of a path.
const char *base(const char *name) {
  const char *b = name;
  for (const char *p = name; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') b = p + 1;
  return b;
}

int hasext(const char *path, const char *ext) {
  size_t n = strlen(path);
  if (n < 4) return 0;
  for (int i = 0; i < 4; i++)
    if ((path[n - 4 + i] | 0x20) != (ext[i] | 0x20)) return 0;
  return 1;
}

// A plain file of that name exists.
int isfile(const char *path) {
  DWORD a = attrs(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Runs path with the arguments of argv after its name, a batch file
// through COMSPEC as "/C path ..."; gives the exit code, or -1.
int runfile(const char *path, const char *const argv[]) {
  const char *prog = path;
  char *line;
  if (hasext(path, ".BAT")) {
    prog = pgetenv("COMSPEC");
    if (!prog) return wfail(ERROR_FILE_NOT_FOUND);
    size_t n = 0;
    while (argv[n + 1]) n++;
    const char **av = static_cast<const char **>(rawalloc((n + 4) * sizeof *av));
    if (!av) return wfail(ERROR_NOT_ENOUGH_MEMORY);
    av[0] = prog;
    av[1] = "/C";
    av[2] = path;
    for (size_t i = 0; i <= n; i++) av[3 + i] = argv[1 + i];
    line = wjoin(prog, av);
    rawfree(av);
  } else {
    line = wjoin(path, argv);
  }
  if (!line) return -1;
  DWORD code;
  int r = wrun(prog, line, &code);
  rawfree(line);
  return r < 0 ? -1 : (int)code;
}

// Tries dir (len bytes, 0 for none) joined with name, and a name without an
// extension as .COM, .EXE and .BAT in that order. Gives the exit code, -1
// with the error number set, or -2 when no candidate exists.
int startin(const char *dir, size_t len, const char *name, const char *const argv[]) {
  static const char *const exts[3] = {".COM", ".EXE", ".BAT"};
  size_t nlen = strlen(name);
  char *path = static_cast<char *>(rawalloc(len + nlen + 6));
  if (!path) return wfail(ERROR_NOT_ENOUGH_MEMORY);
  size_t n = 0;
  if (len) {
    memcpy(path, dir, len);
    n = len;
    if (path[n - 1] != '\\' && path[n - 1] != '/') path[n++] = '\\';
  }
  memcpy(path + n, name, nlen + 1);
  int noext = strchr(base(name), '.') == nullptr;
  int r = -2;
  for (int i = 0; i < (noext ? 3 : 1) && r == -2; i++) {
    if (noext) memcpy(path + n + nlen, exts[i], 5);
    if (isfile(path)) r = runfile(path, argv);
  }
  rawfree(path);
  return r;
}

// Tries name in each non-empty ';'-separated PATH entry; -2 when it is in
// none.
int startpath(const char *name, const char *const argv[]) {
  const char *path = pgetenv("PATH");
  int r = -2;
  while (r == -2 && path && *path) {
    const char *semi = strchr(path, ';');
    size_t len = semi ? (size_t)(semi - path) : strlen(path);
    if (len) r = startin(path, len, name, argv);
    path += len + (semi ? 1 : 0);
  }
  return r;
}

}  // namespace

int pspawn(const char *prog, const char *const argv[]) {
  int r = startin("", 0, prog, argv);
  if (r == -2 && base(prog) == prog) r = startpath(prog, argv);
  if (r == -2) return wfail(ERROR_FILE_NOT_FOUND);
  return r;
}

// Where an installed launcher's extender lies, seen from the launcher's
// own directory.
#ifndef QTAP_EXTDIR
#define QTAP_EXTDIR "../libexec/qtap"
#endif

int pstart(const char *prog, const char *const argv[], int wait) {
  // The launcher's own directory, then the package's directory seen from
  // there, then PATH; never the current directory, where any file of that
  // name could lie.
  const char *self = wself();
  const char *slash = base(self);
  size_t dlen = (size_t)(slash - self);
  char ext[] = QTAP_EXTDIR;
  for (char *p = ext; *p; p++)
    if (*p == '/') *p = '\\';
  char *dir = static_cast<char *>(rawalloc(dlen + sizeof ext + 1));
  if (!dir) return wfail(ERROR_NOT_ENOUGH_MEMORY);
  memcpy(dir, self, dlen);
  memcpy(dir + dlen, ext, sizeof ext);
  int r = -2;
  if (dlen) r = startin(self, dlen, prog, argv);
  if (r == -2 && dlen) r = startin(dir, dlen + sizeof ext - 1, prog, argv);
  rawfree(dir);
  if (r == -2) r = startpath(prog, argv);
  if (r == -2) return wfail(ERROR_FILE_NOT_FOUND);
  if (r < 0) return -1;
  // No start in place here: the launcher has waited, and ends with the
  // program's code, running no exit handler, as a start in place would.
  if (!wait) {
    sflushall();
    ExitProcess((UINT)r);
  }
  return r;
}

// --------------------------------------------------------------- the end

namespace {
constexpr int NHANDLERS = 8;
void (*handlers[NHANDLERS])();
int nhandlers;
}  // namespace

int patexit(void (*fn)()) {
  if (nhandlers == NHANDLERS) return -1;
  handlers[nhandlers++] = fn;
  return 0;
}

void pexit(int status) {
  sflushall();
  while (nhandlers > 0) handlers[--nhandlers]();
  ExitProcess((UINT)status);
}

// ---------------------------------------------------------------- the BIOS

long pequiphook = -1;

// Every x86-64 CPU has a floating-point unit.
unsigned pequip() { return pequiphook != -1 ? (unsigned)pequiphook : 0x0002; }

int pwholeargs() { return 1; }
