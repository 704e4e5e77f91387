// The ceiling of a copy on Windows: reads the named file, or standard input,
// and writes it to standard output with ReadFile and WriteFile straight,
// through one buffer of 64 KiB, as any copy that goes through a buffer must
// at least do. bench/win/copy.sh times qtap32.exe against it under wine.
#include <windows.h>

static char buf[1 << 16];

int main(int argc, char **argv) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc > 2) return 2;
  if (argc == 2) {
    in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return 1;
  }
  for (;;) {
    DWORD n;
    // A pipe whose writer has gone ends the input as the end of a file does.
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : 1;
    if (n == 0) return 0;
    for (DWORD at = 0; at < n;) {
      DWORD k;
      if (!WriteFile(out, buf + at, n - at, &k, nullptr)) return 1;
      at += k;
    }
  }
}
