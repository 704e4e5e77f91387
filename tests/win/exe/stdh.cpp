// stdh: runs one program of a test with standard handles that are Win32
// handles on files, as a Windows shell gives them, and writes its status.
// Under wine a program started from a Linux shell gets the Unix descriptors
// of its parent instead, on which a file's identity cannot be read.
//
//   stdh.exe [-i IN] [-o OUT | -a OUT] [-e ERR] [-s STATUS] [-t TAIL]
//            [-p] [-g] [-n] [-k EVENT:MARK] PROGRAM
//
//   -i IN      standard input read from IN
//   -o OUT     standard output to OUT, made empty first
//   -a OUT     standard output appended to OUT (append data only)
//   -e ERR     standard error to ERR, made empty first
//   -s STATUS  the program's exit code written into STATUS as "%lu\r\n"
//   -t TAIL    the command line after the program's name: the bytes of the
//              file TAIL, in UTF-8 (none without it)
//   -p         standard input a pipe that stays open and empty until the
//              program ends: a program that reads it waits
//   -g         the program leads a process group of its own
//   -n         this program outlives a Ctrl+C (its handler takes it)
//   -k EV:MARK once the file MARK exists, and half a second later, the
//              console event EV (c: Ctrl+C, b: Ctrl+Break) to every
//              process of the console (this one outlives it), or with -g
//              to the program's group
// A handle that no option names is this program's own. PROGRAM is the
// file to run; its name goes first on its command line, in quotes. Ends
// with the program's exit code, or 125 when it cannot be run.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

[[noreturn]] void die(const char *what, const wchar_t *name) {
  fprintf(stderr, "stdh: %s %ls: error %lu\n", what, name ? name : L"", GetLastError());
  ExitProcess(125);
}

HANDLE openstd(const wchar_t *name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};  // inherited by the program
  HANDLE h = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) die("cannot open", name);
  return h;
}

// The bytes of a file in UTF-8, widened.
wchar_t *readtail(const wchar_t *name) {
  HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) die("cannot open", name);
  DWORD size = GetFileSize(h, nullptr), got = 0;
  char *s = static_cast<char *>(malloc(size + 1));
  if (!s || !ReadFile(h, s, size, &got, nullptr) || got != size) die("cannot read", name);
  CloseHandle(h);
  int n = MultiByteToWideChar(CP_UTF8, 0, s, (int)size, nullptr, 0);
  wchar_t *w = static_cast<wchar_t *>(calloc((size_t)n + 1, sizeof *w));
  if (!w) die("out of memory", nullptr);
  MultiByteToWideChar(CP_UTF8, 0, s, (int)size, w, n);
  free(s);
  return w;
}

BOOL WINAPI ignore(DWORD) { return TRUE; }

}  // namespace

int main() {
  int argc;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) die("cannot split the command line", nullptr);
  HANDLE std[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                   GetStdHandle(STD_ERROR_HANDLE)};
  const wchar_t *status = nullptr, *tail = L"", *mark = nullptr;
  HANDLE feed = nullptr;  // the writing end of -p's pipe
  DWORD flags = 0, event = CTRL_C_EVENT;
  int i = 1, outlive = 0;
  for (; i < argc && argv[i][0] == L'-'; i++) {
    const wchar_t *o = argv[i] + 1;
    if (!wcscmp(o, L"p")) {
      SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
      if (!CreatePipe(&std[0], &feed, &sa, 0)) die("cannot make a pipe", nullptr);
      SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
      continue;
    }
    if (!wcscmp(o, L"g")) {
      flags |= CREATE_NEW_PROCESS_GROUP;
      continue;
    }
    if (!wcscmp(o, L"n")) {
      outlive = 1;
      continue;
    }
    if (i + 1 == argc) die("no value after", argv[i]);
    const wchar_t *v = argv[++i];
    if (!wcscmp(o, L"i")) std[0] = openstd(v, GENERIC_READ, OPEN_EXISTING);
    else if (!wcscmp(o, L"o")) std[1] = openstd(v, GENERIC_WRITE, CREATE_ALWAYS);
    else if (!wcscmp(o, L"a")) std[1] = openstd(v, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    else if (!wcscmp(o, L"e")) std[2] = openstd(v, GENERIC_WRITE, CREATE_ALWAYS);
    else if (!wcscmp(o, L"s")) status = v;
    else if (!wcscmp(o, L"t")) tail = readtail(v);
    else if (!wcscmp(o, L"k") && (v[0] == L'c' || v[0] == L'b') && v[1] == L':') {
      event = v[0] == L'c' ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
      mark = v + 2;
    } else {
      die("unknown option", argv[i - 1]);
    }
  }
  if (i + 1 != argc) die("usage: stdh.exe [OPTION...] PROGRAM", nullptr);
  const wchar_t *prog = argv[i];
  size_t n = wcslen(prog) + wcslen(tail) + 4;
  wchar_t *line = static_cast<wchar_t *>(malloc(n * sizeof *line));
  if (!line) die("out of memory", nullptr);
  swprintf(line, n, L"\"%ls\"%ls%ls", prog, *tail ? L" " : L"", tail);
  // This program outlives a Ctrl+C that it sends to the whole console.
  if (mark || outlive) SetConsoleCtrlHandler(ignore, TRUE);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = std[0];
  si.hStdOutput = std[1];
  si.hStdError = std[2];
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(prog, line, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi))
    die("cannot start", prog);
  CloseHandle(pi.hThread);
  if (mark) {
    // Polled for at most 30 seconds: the program may end first.
    for (int t = 0; t < 3000 && GetFileAttributesW(mark) == INVALID_FILE_ATTRIBUTES; t++)
      if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
    if (WaitForSingleObject(pi.hProcess, 500) == WAIT_TIMEOUT &&
        !GenerateConsoleCtrlEvent(event, flags & CREATE_NEW_PROCESS_GROUP ? pi.dwProcessId : 0))
      fprintf(stderr, "stdh: GenerateConsoleCtrlEvent: error %lu\n", GetLastError());
  }
  // Bounded: a program that never ends is ended, with status 124.
  DWORD code = 124;
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 124);
  else if (!GetExitCodeProcess(pi.hProcess, &code)) die("no exit code of", prog);
  if (feed) CloseHandle(feed);
  if (status) {
    char text[16];
    int k = snprintf(text, sizeof text, "%lu\r\n", code);
    HANDLE h = CreateFileW(status, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put;
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, text, (DWORD)k, &put, nullptr)) die("cannot write", status);
    CloseHandle(h);
  }
  return (int)code;
}
