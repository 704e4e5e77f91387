// The Win32 calls of the unit tests on Windows (wintest.h).
#include "wintest.h"

#include <windows.h>

namespace {
const DWORD stdids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
}

void *wstdget(int h) { return GetStdHandle(stdids[h]); }

void wstdset(int h, void *w) { SetStdHandle(stdids[h], w); }

void *wopenw(const char *name) {
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void wclose(void *w) { CloseHandle(w); }

void *wpipe(const char *name) {
  HANDLE h = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

unsigned long wpid() { return GetCurrentProcessId(); }

unsigned char *wguarded(size_t n, size_t page) {
  unsigned char *p =
      static_cast<unsigned char *>(VirtualAlloc(nullptr, n + 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  if (!p) return nullptr;
  if (n && !VirtualAlloc(p + page, n, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  return p + page;
}

void wfree(unsigned char *m, size_t page) { VirtualFree(m - page, 0, MEM_RELEASE); }
