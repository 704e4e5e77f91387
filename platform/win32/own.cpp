// Files that the program owns, deleted when Ctrl+C, Ctrl+Break or the
// closing of the console ends it, and the current directory's lock, on
// Windows.
#include <stdio.h>

#include "platform.h"
#include "sysio.h"
#include "win32.h"

namespace {

// The owned files: a ring through a fixed head. The console's control
// handler runs in a thread of its own, so the ring changes and is walked
// only inside the lock.
Pfile owned = {&owned, &owned, nullptr};
CRITICAL_SECTION ring;
int installed;
HANDLE program;  // the program's own thread

// What a process that Ctrl+C ends gives as its exit code.
constexpr DWORD CTRLCEXIT = 0xC000013A;

// Deletes every owned file and ends the program as the event would have.
// The program's thread is stopped first, once the lock is held (so never
// halfway through a change of the ring): an ending signal on Linux stops
// it too, and left running it would go on while the files go (the next
// command of a line would find its pipe file gone and say so, or start).
// Stopped, it may hold the heap's lock, so the names are widened here
// without an allocation. The lock is kept to the end.
BOOL WINAPI onctrl(DWORD) {
  static wchar_t name[32768];
  EnterCriticalSection(&ring);
  SuspendThread(program);
  for (Pfile *f = owned.next; f != &owned; f = f->next)
    if (MultiByteToWideChar(CP_UTF8, 0, f->name, -1, name, sizeof name / sizeof *name) > 0)
      DeleteFileW(name);
  TerminateProcess(GetCurrentProcess(), CTRLCEXIT);
  return TRUE;
}

// Called from the program's thread.
void install() {
  InitializeCriticalSection(&ring);
  HANDLE self = GetCurrentProcess();
  DuplicateHandle(self, GetCurrentThread(), self, &program, THREAD_SUSPEND_RESUME, FALSE, 0);
  SetConsoleCtrlHandler(onctrl, TRUE);
  installed = 1;
}

}  // namespace

HANDLE wopen(const char *name, DWORD access, DWORD disposition, Pfile *own, int plain) {
  if (!own) return wopenfile(name, access, disposition, plain);
  // The handler is in place before the file can exist, and the file is in
  // the ring before the handler can walk it.
  if (!installed) install();
  EnterCriticalSection(&ring);
  HANDLE h = wopenfile(name, access, disposition, plain);
  if (h != INVALID_HANDLE_VALUE) {
    own->name = name;
    own->prev = &owned;
    own->next = owned.next;
    owned.next->prev = own;
    owned.next = own;
  }
  LeaveCriticalSection(&ring);
  return h;
}

int pdelete(Pfile *f) {
  if (!f->next) return premove(f->name);
  EnterCriticalSection(&ring);
  int r = premove(f->name);
  f->prev->next = f->next;
  f->next->prev = f->prev;
  f->next = f->prev = nullptr;
  LeaveCriticalSection(&ring);
  return r;
}

// Why plockcwd holds no lock, or 0.
static int lockerr;

// A named mutex for the directory, named by its volume and file id, so
// that every path to one directory finds the same lock and no file is
// added beside the one it guards. It is held until the program ends: the
// system gives it to the next waiter then.
void plockcwd() {
  HANDLE d = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION fi;
  if (d == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(d, &fi)) {
    wfail(GetLastError());
    lockerr = lasterr;
    if (d != INVALID_HANDLE_VALUE) CloseHandle(d);
    return;
  }
  CloseHandle(d);
  wchar_t name[64];
  swprintf(name, 64, L"Global\\qtap-DidAzi-%08lx-%08lx%08lx", fi.dwVolumeSerialNumber,
           fi.nFileIndexHigh, fi.nFileIndexLow);
  HANDLE m = CreateMutexW(nullptr, FALSE, name);
  if (!m && GetLastError() == ERROR_ACCESS_DENIED) {
    // Where the global names are closed to this user, the session's serve
    // the programs of one user.
    swprintf(name, 64, L"Local\\qtap-DidAzi-%08lx-%08lx%08lx", fi.dwVolumeSerialNumber,
             fi.nFileIndexHigh, fi.nFileIndexLow);
    m = CreateMutexW(nullptr, FALSE, name);
  }
  if (!m) {
    wfail(GetLastError());
    lockerr = lasterr;
    return;
  }
  DWORD r = WaitForSingleObject(m, INFINITE);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    wfail(GetLastError());
    lockerr = lasterr;
    CloseHandle(m);
  }
}

int plockerr() { return lockerr; }
