// runcmd inside a process of its own, where the saved handles can be
// watched: two calls in one process, a first duplicate that fails, and the
// handles back in place after a failed start.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "cmdtest.h"

namespace {

std::string root;  // of the running test: work/, bin/ and the captured streams
std::string failnote;

// Notes a failed check of the child for the parent; gives its exit status.
int fail(int line, const char *what) {
  failnote = std::to_string(line) + ": " + what;
  writefile(root + "/fail", failnote);
  return 1;
}

#define CHECK(c) \
  if (!(c)) return fail(__LINE__, #c)

int countfds() {
  int n = 0;
  for (int fd = 0; fd < 1024; fd++) n += fcntl(fd, F_GETFD) >= 0;
  return n;
}

// The file behind a handle, as device and inode.
std::pair<dev_t, ino_t> fileof(int fd) {
  struct stat st;
  fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

struct Child {
  int status;
  std::string out, err, fail;
  std::vector<std::string> files;  // left in the work directory
};

// Runs fn in a fresh process, in a fresh directory with the test's
// programs on PATH, standard input "S" and standard output and error
// captured.
Child inchild(int (*fn)()) {
  root = maketempdir("qruntest");
  mkdir((root + "/work").c_str(), 0777);
  makebin(root + "/bin");
  writefile(root + "/in", "S");
  pid_t pid = fork();
  if (pid == 0) {
    limitfiles();
    int i = open((root + "/in").c_str(), O_RDONLY);
    int o = open((root + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = open((root + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    close(i);
    close(o);
    close(e);
    if (chdir((root + "/work").c_str()) != 0) _exit(120);
    setenv("PATH", (root + "/bin:" + BINDIR + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("TRACEDOS");
    static char name[] = "t";
    progname = name;
    tmpcount = 0;
    _exit(fn());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Child c{WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), readfile(root + "/out"),
          readfile(root + "/err"), readfile(root + "/fail"), std::vector<std::string>()};
  if (chdir((root + "/work").c_str()) == 0) {
    c.files = listdir();
    if (chdir("/") != 0) abort();
  }
  removetree(root);
  return c;
}

// Scratch names go on counting from the first call; the saved handle of
// standard output is made once and used again.
int twocalls() {
  setenv("TRACEDOS", "", 1);
  auto out = fileof(1);
  CHECK(runcmd("echo one > f") == 0);
  int first = savedout;
  CHECK(first >= 3);
  CHECK(savedin == 0);
  int fds = countfds();
  ssetmode(outstream, 0);
  CHECK(runcmd("echo two >> f; a < f") == 0);
  CHECK(savedout == first);
  CHECK(savedin >= 3);
  CHECK(countfds() == fds + 1);
  CHECK(fileof(1) == out);
  CHECK(sbinary(outstream));
  CHECK(readfile("f") == "one\r\ntwo\r\n");
  CHECK(listdir() == std::vector<std::string>{"f"});
  return 0;
}

TEST(Runcmd, TwoCallsInOneProcess) {
  Child c = inchild(twocalls);
  EXPECT_EQ(c.status, 0) << c.fail;
  EXPECT_EQ(c.out, "a[one\r\ntwo\r\n]\n");
  EXPECT_EQ(c.err,
            "\r\nt: echo one > f\r\n"
            "t: qsay @.\\#0000001.tmp >f\r\n"
            "t: del .\\#0000001.tmp\r\n"
            "\r\nt: echo two >> f; a < f\r\n"
            "t: qsay @.\\#0000002.tmp >>f\r\n"
            "t: a <f\r\n"
            "t: del .\\#0000002.tmp\r\n");
}

// No descriptor left for the first duplicate: every redirection of the
// process is reported, also once descriptors are free again, and the
// commands use the runner's own streams.
int nodup() {
  writefile("in", "IN");
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = 32;
  CHECK(setrlimit(RLIMIT_NOFILE, &rl) == 0);
  std::vector<int> held;  // close-on-exec, so the children have room
  for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 3)) >= 0;) held.push_back(fd);
  CHECK(runcmd("a > f; b < in; a >> f") == 0);
  for (int fd : held) close(fd);
  CHECK(savedin == -1);
  CHECK(savedout == -1);
  CHECK(runcmd("b > g") == 0);
  CHECK(listdir() == std::vector<std::string>{"in"});
  return 0;
}

TEST(Runcmd, FirstDuplicateFails) {
  Child c = inchild(nodup);
  EXPECT_EQ(c.status, 0) << c.fail;
  EXPECT_EQ(c.out, "a[S]\nb[]\na[]\nb[]\n");
  std::string m = msg("Can't reassign file");
  EXPECT_EQ(c.err, m + m + m + m);
}

// A start that fails ends the line with the standard handles back where
// they were, and nothing left open but the saved handles.
int failedstart() {
  auto in = fileof(0), out = fileof(1);
  int fds = countfds();
  writefile("in", "IN");
  CHECK(runcmd("a > f; nosuch < in > g; b > h") == -1);
  CHECK(fileof(0) == in);
  CHECK(fileof(1) == out);
  CHECK(countfds() == fds + 2);
  CHECK(readfile("f") == "a[S]\n");
  CHECK(readfile("g") == "");
  CHECK(paccess("h") < 0);
  return 0;
}

TEST(Runcmd, HandlesBackAfterFailedStart) {
  Child c = inchild(failedstart);
  EXPECT_EQ(c.status, 0) << c.fail;
  EXPECT_EQ(c.err, msg("No such file or directory"));
  EXPECT_EQ(c.out, "");
}

long failat;  // the allocation that fails in the next child

int failing() {
  pfailalloc(failat);
  runcmd("a x | b > f");
  pfailalloc(0);
  return 0;
}

// Each allocation of a line fails in turn: the report names the cause
// once, the line and "Command failed" follow, and no file is left.
TEST(Runcmd, OutOfMemoryEndsTheLineWithItsCause) {
  const std::string line = "a x | b > f\r\n" + msg("Command failed");
  const std::string causes[] = {
      "Out of memory for block",     // the first block
      "Out of memory for block",     // its head command
      "Out of memmory",              // a
      "Can't create responce file",  // the name of a's option file
      "Can't create pipe file",
      "Out of memmory",  // b
      "Out of memory",   // f
  };
  failat = 0;
  for (const std::string &cause : causes) {
    failat++;
    Child c = inchild(failing);
    EXPECT_EQ(c.status, 99) << "allocation " << failat;
    EXPECT_EQ(c.err, msg(cause) + line) << "allocation " << failat;
    EXPECT_EQ(c.files, std::vector<std::string>{}) << "allocation " << failat;
  }
  failat++;
  Child c = inchild(failing);
  EXPECT_EQ(c.status, 0) << "with every allocation granted";
  EXPECT_EQ(c.files, std::vector<std::string>{"f"});
}

}  // namespace
