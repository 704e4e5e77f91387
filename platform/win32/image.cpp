// Running the program that a qtap.exe holds, on Windows. The file holds
// the launcher and the program linked together; the stand-in starts the
// same file with IMAGEMARK in place of its name, and the start-up then runs
// the program (pimagemode).
#include "platform.h"
#include "sysio.h"
#include "win32.h"

int rawopen(const char *name) {
  HANDLE w = wopenfile(name, GENERIC_READ, OPEN_EXISTING, 0);
  return w == INVALID_HANDLE_VALUE ? -1 : wput(w);
}

static int readerr;  // rawerr

long long rawsize(int h) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(wget(h), &size)) {
    wfail(GetLastError());
    readerr = lasterr;
    return -1;
  }
  return size.QuadPart;
}

int rawreadat(int h, void *p, unsigned n, long long off) {
  char *q = static_cast<char *>(p);
  unsigned got = 0;
  while (got < n) {
    OVERLAPPED at = {};
    at.Offset = (DWORD)(off + got);
    at.OffsetHigh = (DWORD)((unsigned long long)(off + got) >> 32);
    DWORD k;
    if (!ReadFile(wget(h), q + got, n - got, &k, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      wfail(GetLastError());
      readerr = lasterr;
      return -1;
    }
    if (k == 0) break;
    got += k;
  }
  return (int)got;
}

int rawerr() { return readerr; }

// argv[0] is the file that h reads, as the launcher named it: the stand-in
// has found its program there. The program runs with the standard handles,
// and this process waits and ends with its code.
int pexecimage(int h, long long, long long, const char *const argv[]) {
  char *line = wjoin(IMAGEMARK, argv);
  if (!line) return -1;
  hclose(h);
  DWORD code;
  int r = wrun(argv[0], line, &code);
  rawfree(line);
  if (r < 0) return -1;
  sflushall();
  ExitProcess(code);
}
