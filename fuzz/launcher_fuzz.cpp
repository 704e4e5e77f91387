// The launcher whole, on arguments from the input: its choice of way, its
// limits and refusals, and "DidAzi.tmp" read back by the program's
// expansion, all against the launcher's rules. The start of the extender,
// the end of the process, the exit handlers and the directory's lock are
// this file's own (the launcher's source is included with their names
// changed); everything else is the host platform. Run it in an empty
// directory.
//
// Input: three bytes of settings, then the launcher's entry 0 and its
// arguments, separated by NUL bytes.
//   0  bit 0 the start fails, bit 1 an old DidAzi.tmp is there, bit 2 no
//      coprocessor, bit 3 no exit handler can be registered
//   1  the extender's exit code
//   2  how many arguments "r" follow the others (to reach the limits)
#define pstart fakestart
#define pexit fakeexit
#define patexit fakeatexit
#define plockcwd fakelock
#include "../launcher/stub.cpp"
#undef pstart
#undef pexit
#undef patexit
#undef plockcwd

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../tests/textrules.h"
#include "platform.h"
#include "tool.h"

namespace {

struct Exit {
  int status;  // -1: the extender took the launcher's place
};

std::vector<std::string> want;     // what the program must read from DidAzi.tmp
std::vector<std::string> started;  // the extender's vector at its start
int startwait = -1;
int startfails, nohandlers, code;
void (*handlers[4])();
int nhandlers;

}  // namespace

int fakeatexit(void (*fn)()) {
  if (nohandlers || nhandlers == 4) return -1;
  handlers[nhandlers++] = fn;
  return 0;
}

void fakeexit(int status) {
  while (nhandlers > 0) handlers[--nhandlers]();
  throw Exit{status};
}

void fakelock() {}

// The extender: its vector is recorded; started with wait, it reads
// DidAzi.tmp as the program does and finds exactly the arguments there.
int fakestart(const char *prog, const char *const argv[], int wait) {
  if (strcmp(prog, "dos4gw.exe") != 0 || startwait != -1) abort();
  startwait = wait;
  for (int i = 0; argv[i]; i++) started.push_back(argv[i]);
  if (startfails) {
    errno = ENOENT;
    return -1;
  }
  if (!wait) throw Exit{-1};
  std::string path = argv[1];
  char at[] = "@DidAzi.tmp";
  char *v[] = {&path[0], at, nullptr};
  int n = 2;
  char **got = expandargs(&n, v);
  std::vector<std::string> words;
  for (int i = 1; i < n; i++) {
    words.push_back(got[i]);
    pfree(got[i]);
  }
  if (got != v) pfree(got);
  if (words != want) abort();
  return code;
}

namespace {

int errfd = -1;

std::string readall(int fd) {
  std::string s;
  char buf[4096];
  ssize_t k;
  lseek(fd, 0, SEEK_SET);
  while ((k = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)k);
  return s;
}

std::string leftover() {
  int fd = open("DidAzi.tmp", O_RDONLY);
  if (fd < 0) return "(none)";
  std::string s = readall(fd);
  close(fd);
  return s;
}

// Why the response file cannot carry an argument: 0 when it can.
int refusal(const std::string &a) {
  if (a.size() > 255) return E2BIG;
  if (a.find_first_of("\r\n") != a.npos) return EINVAL;
  bool quoted = a.find_first_of(" \t") != a.npos || a[0] == '\'' || a[0] == '"';
  bool both = a.find('\'') != a.npos && a.find('"') != a.npos;
  return quoted && both ? EINVAL : 0;
}

// The characters an argument takes in a DOS command tail: in double quotes,
// with a backslash before each quote and backslash inside them, when it is
// empty, holds a blank or a tab, begins with a double quote or holds a
// backslash before one; else as it is.
size_t tailform(const std::string &a) {
  bool quoted = a.empty() || a[0] == '"' || a.find_first_of(" \t") != a.npos ||
                a.find("\\\"") != a.npos;
  if (!quoted) return a.size();
  size_t n = a.size() + 2;
  for (char c : a) n += c == '"' || c == '\\';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  errfd = open("err", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  unlink("err");
  if (errfd < 0) abort();
  errstream->fd = errfd;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t size) {
  if (size < 3) return 0;
  startfails = d[0] & 1;
  int stale = d[0] & 2;
  int nofpu = d[0] & 4;
  nohandlers = (d[0] & 8) != 0;
  code = d[1];
  std::vector<std::string> args;  // entry 0 first
  std::string cur;
  for (size_t i = 3; i < size; i++) {
    if (d[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += (char)d[i];
    }
  }
  args.push_back(cur);
  for (int i = 0; i < d[2]; i++) args.push_back("r");

  const std::string old = "old\n";
  if (stale) {
    int fd = open("DidAzi.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, old.data(), old.size()) != (ssize_t)old.size()) abort();
    close(fd);
  }
  for (size_t i = 1; i < args.size(); i++)
    if (!args[i].empty()) want.push_back(args[i]);
  startwait = -1;
  nhandlers = 0;
  pequiphook = nofpu ? 0 : -1;
  ftruncate(errfd, 0);
  lseek(errfd, 0, SEEK_SET);

  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int status = -2;
  try {
    stubmain((int)args.size(), argv.data());
  } catch (const Exit &e) {
    status = e.status;
  }
  std::string err = readall(errfd);
  std::string left = leftover();
  unlink("DidAzi.tmp");

  // The rules, in order: the coprocessor, the count of arguments, the
  // length of the command tail, what the response file can carry.
  std::string path = args[0];
  std::string failure = "Kestrane stub failed: " + path + "\n";
  std::vector<std::string> direct = {"dos4gw.exe"};
  direct.insert(direct.end(), args.begin(), args.end());
  size_t sum = 0;
  for (const std::string &a : args) sum += tailform(a) + 1;
  int refused = 0;
  for (size_t i = 1; i < args.size() && !refused; i++) refused = refusal(args[i]);
  std::string untouched = stale ? old : "(none)";
  if (nofpu) {
    if (status != 3 || err != textout("No math coprocessor found.\n") || startwait != -1 ||
        left != untouched)
      abort();
  } else if (args.size() > 125) {
    if (status != 1 || err != textout(failure + "Error 0\n") || startwait != -1 ||
        left != untouched)
      abort();
  } else if (sum <= 126) {
    if (startwait != 0 || started != direct || left != untouched) abort();
    if (startfails ? status != 1 || err != textout(failure + strerror(ENOENT) + "\n")
                   : status != -1 || !err.empty())
      abort();
  } else if (refused) {
    if (status != 1 || err != textout(failure + strerror(refused) + "\n") || startwait != -1 ||
        left != untouched)
      abort();
  } else {
    std::vector<std::string> viafile = {"dos4gw.exe", path, "@DidAzi.tmp"};
    if (startwait != 1 || started != viafile || left != "(none)") abort();
    if (startfails ? status != 1 || err != textout(failure + strerror(ENOENT) + "\n")
                   : status != code || !err.empty())
      abort();
  }
  // The vectors are let go, so that a run frees all it allocates and
  // libFuzzer has no cause to run it again in search of a leak.
  std::vector<std::string>().swap(want);
  std::vector<std::string>().swap(started);
  return 0;
}
