// The raw handle operations under the shared streams, on Win32 handles:
// ReadFile and WriteFile straight, so that no layer below ours adds a CR or
// stops at 0x1A.
#include <stdlib.h>

#include "sysio.h"
#include "win32.h"

namespace {

HANDLE table[NHANDLES];  // slots 3 and up; 0 for a free one

const DWORD stdids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

HANDLE dupof(HANDLE w) {
  HANDLE d;
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, w, self, &d, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return d;
}

// The file's size and the handle's place in it; 0, or -1 for anything that
// is not a file on a disk (a console, a pipe, a directory).
int fileplace(HANDLE w, long long *size, long long *here) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (GetFileType(w) != FILE_TYPE_DISK || !GetFileInformationByHandle(w, &fi) ||
      (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  *size = (long long)fi.nFileSizeHigh << 32 | fi.nFileSizeLow;
  LARGE_INTEGER zero = {}, at;
  if (!SetFilePointerEx(w, zero, &at, FILE_CURRENT)) return -1;
  *here = at.QuadPart;
  return 0;
}

// The identity of an open file: its volume and its id; 0, or -1 when it
// cannot be read or is zero (a file system that keeps none).
struct Fileid {
  unsigned long long volume;
  unsigned char id[16];
};

int fileid(HANDLE w, Fileid *f) {
  FILE_ID_INFO ii;
  static const unsigned char zero[16] = {};
  if (GetFileInformationByHandleEx(w, FileIdInfo, &ii, sizeof ii)) {
    f->volume = ii.VolumeSerialNumber;
    memcpy(f->id, &ii.FileId, 16);
  } else {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(w, &fi)) return -1;
    memset(f->id, 0, sizeof f->id);
    f->volume = fi.dwVolumeSerialNumber;
    unsigned long long ix = (unsigned long long)fi.nFileIndexHigh << 32 | fi.nFileIndexLow;
    memcpy(f->id, &ix, 8);
  }
  return memcmp(f->id, zero, 16) == 0 ? -1 : 0;
}

}  // namespace

HANDLE wget(int h) {
  if (h >= 0 && h < 3) return GetStdHandle(stdids[h]);
  if (h < 3 || h >= NHANDLES || !table[h]) return INVALID_HANDLE_VALUE;
  return table[h];
}

int wput(HANDLE w) {
  for (int h = 3; h < NHANDLES; h++)
    if (!table[h]) {
      table[h] = w;
      return h;
    }
  CloseHandle(w);
  return wfail(ERROR_TOO_MANY_OPEN_FILES);
}

int hopen(const char *name, int how) {
  DWORD access = how == HREAD ? GENERIC_READ : how == HWRITE ? GENERIC_WRITE : FILE_APPEND_DATA;
  DWORD disp = how == HREAD ? OPEN_EXISTING : OPEN_ALWAYS;
  // Append data only: every write goes to the end of the file, whoever
  // holds the handle, a child that inherits it as its output too.
  HANDLE w = wopenfile(name, access | SYNCHRONIZE, disp, 0);
  if (w == INVALID_HANDLE_VALUE) return -1;
  // OPEN_ALWAYS and then the end set at 0, rather than CREATE_ALWAYS, which
  // refuses a hidden file. A device or a pipe ("NUL", "\\.\pipe\x") has
  // no end to set.
  if (how == HWRITE && GetFileType(w) == FILE_TYPE_DISK && !SetEndOfFile(w)) {
    DWORD e = GetLastError();
    CloseHandle(w);
    return wfail(e);
  }
  return wput(w);
}

long hread(int h, void *p, unsigned long n) {
  HANDLE w = wget(h);
  DWORD got;
  if (n > (1ul << 30)) n = 1ul << 30;
  if (!ReadFile(w, p, (DWORD)n, &got, nullptr)) {
    DWORD e = GetLastError();
    // The writing end of a pipe has gone: the end of the input.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    return wfail(e);
  }
  return (long)got;
}

int hwrite(int h, const void *p, unsigned long n) {
  HANDLE w = wget(h);
  const char *q = static_cast<const char *>(p);
  while (n > 0) {
    DWORD k = n > (1ul << 30) ? 1ul << 30 : (DWORD)n, put;
    if (!WriteFile(w, q, k, &put, nullptr)) return wfail(GetLastError());
    if (put == 0) return wfail(ERROR_DISK_FULL);
    q += put;
    n -= put;
  }
  return 0;
}

int hclose(int h) {
  HANDLE w = wget(h);
  if (w == INVALID_HANDLE_VALUE) return wfail(ERROR_INVALID_HANDLE);
  if (h < 3) SetStdHandle(stdids[h], nullptr);
  else table[h] = nullptr;
  return CloseHandle(w) ? 0 : wfail(GetLastError());
}

int hdup2(int from, int to) {
  if (to < 0 || to >= NHANDLES) return wfail(ERROR_INVALID_HANDLE);
  HANDLE w = wget(from);
  if (w == INVALID_HANDLE_VALUE) return wfail(ERROR_INVALID_HANDLE);
  if (from == to) return 0;
  HANDLE d = dupof(w);
  if (!d) return wfail(GetLastError());
  HANDLE old;
  if (to < 3) {
    old = GetStdHandle(stdids[to]);
    SetStdHandle(stdids[to], d);
  } else {
    old = table[to];
    table[to] = d;
  }
  if (old && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  return 0;
}

int pdup(int h) {
  HANDLE w = wget(h);
  if (w == INVALID_HANDLE_VALUE) return wfail(ERROR_INVALID_HANDLE);
  HANDLE d = dupof(w);
  if (!d) return wfail(GetLastError());
  return wput(d);
}

int hsame(int a, int b, int pending) {
  HANDLE wa = wget(a), wb = wget(b);
  long long size, here;
  Fileid ia, ib;
  if (fileplace(wa, &size, &here) < 0 || GetFileType(wb) != FILE_TYPE_DISK) return 0;
  if (fileid(wa, &ia) < 0 || fileid(wb, &ib) < 0) return 0;
  return ia.volume == ib.volume && memcmp(ia.id, ib.id, 16) == 0 && (size > 0 || pending);
}

// A named file is read no further than the bytes it holds now, from the
// handle's place: a copy into itself that hsame cannot see (an id of zero,
// a handle wine gives from a Unix descriptor) still ends.
long long hlimit(int h) {
  long long size, here;
  if (fileplace(wget(h), &size, &here) < 0) return -1;
  return size > here ? size - here : 0;
}

void *rawalloc(unsigned long n) { return malloc(n ? n : 1); }

void rawfree(void *p) { free(p); }
