// Allocation, files, handles, processes and the launcher's services on a
// POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "posix.h"
#include "sysio.h"

extern char **environ;

// ------------------------------------------------------------------ files

int paccess(const char *name) { return access(name, F_OK) == 0 ? 0 : -1; }

int pnewfile(const char *name, Pfile *own, int *h) {
  int fd = openowned(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, own, 0);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  // Never in the place of a closed standard handle.
  if (h && fd < 3) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    if (high < 0) {
      if (own) pdelete(own);
      else unlink(name);
      errno = e;
      return -1;
    }
    fd = high;
  }
  if (h) *h = fd;
  else close(fd);
  return 0;
}

int premove(const char *name) { return unlink(name) == 0 ? 0 : -1; }

int rawcreate(const char *name, Pfile *own) {
  return openowned(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, own, 1);
}

int rawwrite(int h, const void *p, unsigned n) {
  return hwrite(h, p, n) == 0 ? (int)n : -1;
}

int rawclose(int h) { return close(h) == 0 ? 0 : -1; }

// ----------------------------------------------------------------- errors

int perrno() { return errno; }

const char *perrtext(int err) { return err == 0 ? "Error 0" : strerror(err); }

void pperror(const char *prefix) {
  int e = errno;
  sprint(errstream, "%s: %s\n", prefix, perrtext(e));
}

void perrput(const char *text) { sputs(text, errstream); }

const char *pgetenv(const char *name) { return getenv(name); }

// ---------------------------------------------------------------- handles

int pdup(int h) { return fcntl(h, F_DUPFD_CLOEXEC, 3); }

// ---------------------------------------------------------------- processes

// Status of a waited-for child: its exit code, or 128+n after signal n.
static int waitfor(pid_t pid) {
  int st;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Signals whose handling the program may change. A child gets each one as
// it was when the program started, and the signal mask of that time: never
// a handler, and no blocked or ignored signal that this program set up. A
// signal that the program handles or ignores belongs in this table.
constexpr int NCHILDSIGS = 6;
constexpr int CHLD = 5;  // the slot of SIGCHLD
static const int childsigs[NCHILDSIGS] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ, SIGCHLD};
static struct sigaction startacts[NCHILDSIGS];
static sigset_t startmask;

// A parent may start the program with SIGCHLD ignored, and then the system
// reaps every child unasked and a wait for it fails: the program takes the
// default action, under which children wait to be waited for.
static void waitable() {
  if (startacts[CHLD].sa_handler == SIG_IGN) signal(SIGCHLD, SIG_DFL);
}

// Runs before main, so before any code of the program changes a signal.
__attribute__((constructor)) static void savesignals() {
  sigprocmask(SIG_SETMASK, nullptr, &startmask);
  for (int i = 0; i < NCHILDSIGS; i++) sigaction(childsigs[i], nullptr, &startacts[i]);
  waitable();
}

int pexecas(const char *path, char *const argv[], int fd) {
  // The program that takes this one's place starts with SIGCHLD as this
  // one did; the other signals of the table this program changes only
  // with handlers, which the start undoes, or for a moment.
  sigaction(SIGCHLD, &startacts[CHLD], nullptr);
  if (fd >= 0)
    fexecve(fd, argv, environ);
  else
    execv(path, argv);
  int e = errno;
  waitable();
  errno = e;
  return -1;
}

// What the child of a spawn needs, and where it puts why its start failed.
struct Child {
  const char *path;
  char *const *argv;
  int err;
};

// The child shares the parent's memory until it starts the program, on a
// stack of its own; the parent waits meanwhile with every signal blocked,
// so no handler of the parent's runs in the child before the child has put
// back the signals of the start.
alignas(16) static char childstack[1 << 16];

__attribute__((no_sanitize_address)) static int childmain(void *arg) {
  Child *c = static_cast<Child *>(arg);
  for (int i = 0; i < NCHILDSIGS; i++) sigaction(childsigs[i], &startacts[i], nullptr);
  sigprocmask(SIG_SETMASK, &startmask, nullptr);
  execve(c->path, c->argv, environ);
  c->err = errno;
  _exit(127);
}

// Starts one candidate file: wait 0 replaces the process, wait 1 spawns and
// waits. Gives the status, or -1 with errno set.
static int startone(const char *path, const char *const argv[], int wait) {
  char *const *av = const_cast<char *const *>(argv);
  if (!wait) return pexecas(path, av, -1);
  // A file that is not there is found so before a child is made: cheaper
  // than a failed start, and the same under tools (valgrind) that turn a
  // child's failed exec into an exit status.
  struct stat st;
  if (stat(path, &st) < 0) return -1;
  Child c = {path, av, 0};
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  pid_t pid = clone(childmain, childstack + sizeof childstack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  int e = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    errno = e;
    return -1;
  }
  int status = waitfor(pid);
  if (c.err) {
    errno = c.err;
    return -1;
  }
  return status;
}

// A failure that means "not here": the search goes on.
static int notthere(int e) { return e == ENOENT || e == ENOTDIR; }

// Tries dir/name; gives the status, or -1 with errno set.
static int startin(const char *dir, size_t dlen, const char *name, const char *const argv[],
                   int wait) {
  char path[PATH_MAX];
  size_t nlen = strlen(name);
  if (dlen + 1 + nlen + 1 > sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(path, dir, dlen);
  path[dlen] = '/';
  memcpy(path + dlen + 1, name, nlen + 1);
  return startone(path, argv, wait);
}

// Tries name in each non-empty ':'-separated PATH entry. The search ends at
// the first start that succeeds or fails for another reason than absence.
// gives -2 when every entry said "not here".
static int startpath(const char *name, const char *const argv[], int wait) {
  const char *path = getenv("PATH");
  if (!path) return -2;
  for (const char *p = path;;) {
    const char *q = strchr(p, ':');
    size_t len = q ? (size_t)(q - p) : strlen(p);
    if (len > 0) {
      int r = startin(p, len, name, argv, wait);
      if (r != -1 || !notthere(errno)) return r;
    }
    if (!q) return -2;
    p = q + 1;
  }
}

int pspawn(const char *prog, const char *const argv[]) {
  if (strchr(prog, '/')) return startone(prog, argv, 1);
  int r = startpath(prog, argv, 1);
  if (r == -2) {
    errno = ENOENT;
    return -1;
  }
  return r;
}

// Where an installed launcher's extender lies, seen from the launcher's
// own directory: a directory of the package's own, off PATH. The build
// gives it from its install layout.
#ifndef QTAP_EXTDIR
#define QTAP_EXTDIR "../libexec/qtap"
#endif

// True when the file open as h holds the program headers that the running
// program was loaded from: the same program, not a file that has taken its
// name since.
static int sameprogram(int h) {
  const ElfW(Phdr) *ph = (const ElfW(Phdr) *)getauxval(AT_PHDR);
  unsigned long phnum = getauxval(AT_PHNUM);
  ElfW(Ehdr) eh;
  if (!ph || phnum == 0 || pread(h, &eh, sizeof eh, 0) != (ssize_t)sizeof eh) return 0;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_phnum != phnum ||
      eh.e_phentsize != sizeof *ph)
    return 0;
  ElfW(Phdr) fp[64];
  size_t size = phnum * sizeof *ph;
  if (phnum > 64 || pread(h, fp, size, (off_t)eh.e_phoff) != (ssize_t)size) return 0;
  return memcmp(fp, ph, size) == 0;
}

int pselffile(char *path) {
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX - 1);
  if (n > 0) {
    path[n] = 0;
    return 0;
  }
  // No /proc: the name the program was started under, which the system
  // resolved from the current directory of that time, the one still
  // current at the start-up and in the launcher.
  const char *fn = (const char *)getauxval(AT_EXECFN);
  char full[PATH_MAX];
  if (!fn || !realpath(fn, full)) {
    if (!fn) errno = ENOENT;
    return -1;
  }
  int h = open(full, O_RDONLY | O_CLOEXEC);
  struct stat st;
  int ok = h >= 0 && fstat(h, &st) == 0 && S_ISREG(st.st_mode) && sameprogram(h);
  if (h >= 0) close(h);
  if (!ok) {
    errno = ENOENT;
    return -1;
  }
  memcpy(path, full, strlen(full) + 1);
  return 0;
}

int pstart(const char *prog, const char *const argv[], int wait) {
  // The launcher's own directory first, then the package's directory seen
  // from there: the extender that belongs to it. A launcher that cannot
  // find its own file cannot name it to the extender either.
  char self[PATH_MAX];
  if (pselffile(self) < 0) return -1;
  char *slash = strrchr(self, '/');
  if (slash) {
    size_t dlen = (size_t)(slash - self);
    int r = startin(self, dlen, prog, argv, wait);
    if (r != -1 || !notthere(errno)) return r;
    const char ext[] = "/" QTAP_EXTDIR;
    if (dlen + sizeof ext <= sizeof self) {
      memcpy(slash, ext, sizeof ext);
      r = startin(self, dlen + sizeof ext - 1, prog, argv, wait);
      if (r != -1 || !notthere(errno)) return r;
    }
  }
  int r = startpath(prog, argv, wait);
  if (r == -2) {
    errno = ENOENT;
    return -1;
  }
  return r;
}

// --------------------------------------------------------------- the end

int patexit(void (*fn)()) { return atexit(fn) == 0 ? 0 : -1; }

void pexit(int status) {
  sflushall();
  exit(status);
}

// ---------------------------------------------------------------- the BIOS

long pequiphook = -1;

// Every CPU the host build runs on has a floating-point unit.
unsigned pequip() { return pequiphook != -1 ? (unsigned)pequiphook : 0x0002; }

int pwholeargs() { return 1; }
