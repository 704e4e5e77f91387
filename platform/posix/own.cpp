// Files that the program owns, deleted by a signal that ends it, and the
// current directory's lock, on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform.h"
#include "posix.h"

namespace {

// The owned files: a ring through a fixed head, which the handler walks
// without allocating. It changes only while busy is set: an ending signal
// that comes meanwhile is kept in pending and acted on when the change is
// done. A flag costs no system call, where holding the signals off would
// cost two around every create and every delete. The programs have one
// thread, so the handler runs in the thread that changes the ring.
Pfile owned = {&owned, &owned, nullptr};
int installed;
// SIGPIPE and SIGXFSZ among them: the programs' own writes raise those, into
// a pipe whose reader has gone or past a limit on the size of a file.
const int ending[5] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
volatile sig_atomic_t busy, pending;

// The ending signals, as a set.
void endingset(sigset_t *s) {
  sigemptyset(s);
  for (int sig : ending) sigaddset(s, sig);
}

// Deletes every owned file, then lets the signal end the program by its
// default action, so that whoever waits for the program sees the signal.
// Runs with every ending signal held, as the handler or from let(), so that
// a second one cannot end the program in the middle of the deletes. In the
// middle of a change to the ring it only notes the signal; the handler
// stays in place, so that a second signal then is noted too.
void onending(int sig) {
  if (busy) {
    pending = sig;
    return;
  }
  for (Pfile *f = owned.next; f != &owned; f = f->next) unlink(f->name);
  // With its default action back and the signal held, raised, it ends the
  // program once it is let through.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  _exit(128 + sig);  // only if the signal did not end the program
}

// Catches each ending signal that the program was not started with
// ignored: an ignored one ends nothing. While the handler runs, every
// ending signal is held. Exec gives a caught signal its default action
// back, so children start as they would have without.
void install() {
  struct sigaction sa = {};
  sa.sa_handler = onending;
  endingset(&sa.sa_mask);
  for (int sig : ending) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &sa, nullptr);
  }
  installed = 1;
}

// Marks the ring as changing; the fences keep the compiler from moving the
// ring's stores across the mark, which is all a handler in the same thread
// needs.
void hold() {
  busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The change is done: an ending signal that came meanwhile is acted on now,
// with the ending signals held as in the handler.
void let() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busy = 0;
  if (pending) {
    sigset_t s;
    endingset(&s);
    sigprocmask(SIG_BLOCK, &s, nullptr);
    onending(pending);
  }
}

// Gives fd back when it is a regular file, in blocking mode again;
// otherwise closes it and gives -1, with EINVAL for a file of another kind.
int keepregular(int fd, int oflags) {
  struct stat st;
  int r = fstat(fd, &st);
  if (r == 0 && !S_ISREG(st.st_mode)) {
    r = -1;
    errno = EINVAL;
  }
  if (r == 0) r = fcntl(fd, F_SETFL, oflags & ~O_NONBLOCK);
  if (r == 0) return fd;
  int e = errno;
  close(fd);
  errno = e;
  return -1;
}

}  // namespace

int openowned(const char *name, int oflags, Pfile *own, int regular) {
  // The handler is in place before the file can exist, so that a signal
  // that comes while it is made is kept for after.
  if (own) {
    hold();
    if (!installed) install();
  }
  // A FIFO or a device opens without waiting for the other end, and is
  // then refused.
  if (regular) oflags |= O_NONBLOCK;
  // An open that a kept signal interrupted is not tried again: the signal
  // is acted on below.
  int fd;
  do fd = open(name, oflags, 0666);
  while (fd < 0 && errno == EINTR && !pending);
  if (fd >= 0 && regular) fd = keepregular(fd, oflags);
  int e = errno;
  if (fd >= 0 && own) {
    own->name = name;
    own->prev = &owned;
    own->next = owned.next;
    owned.next->prev = own;
    owned.next = own;
  }
  if (own) let();
  errno = e;
  return fd;
}

int pdelete(Pfile *f) {
  hold();
  int r = unlink(f->name) == 0 ? 0 : -1;
  int e = errno;
  if (f->next) {
    f->prev->next = f->next;
    f->next->prev = f->prev;
    f->next = f->prev = nullptr;
  }
  let();
  errno = e;
  return r;
}

// Why plockcwd holds no lock, or 0.
static int lockerr;

// flock on the directory itself: no file is added beside the one the lock
// is for, and the lock outlives that file's deletion. The handle is not
// inherited and stays off the standard handles.
void plockcwd() {
  int fd;
  do fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 && fd < 3) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    fd = high;
  }
  if (fd < 0) {
    lockerr = errno;
    return;
  }
  int r;
  do r = flock(fd, LOCK_EX);
  while (r < 0 && errno == EINTR);
  // Held by the open handle until the program ends.
  if (r < 0) {
    lockerr = errno;
    close(fd);
  }
}

int plockerr() { return lockerr; }
