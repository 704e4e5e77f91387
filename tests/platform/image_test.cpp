// Running a program image stored inside another file: from an anonymous
// file in memory, or without one from a temporary file that leaves nothing
// behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <string>
#include <vector>

#include "platform.h"
#include "testutil.h"

namespace {

struct Row {
  int memfd;      // the error number the in-memory file fails with, or 0
  std::string tmpdir;
  long fsize;     // a soft limit on file sizes for the start, or 0
  int status;     // of the child: 0 when echo ran, else 100 + errno
};

// In a child: runs the copy of the 32-bit program stored 1000 bytes into
// "stored" under the name \d\MyTool.x, on a.txt and a missing response
// file, with its output in "out" and its messages in "err".
int runstored(const Row &r, size_t len) {
  pid_t pid = fork();
  if (pid == 0) {
    pmemfdhook = r.memfd;
    setenv("TMPDIR", r.tmpdir.c_str(), 1);
    if (r.fsize) {
      struct rlimit lim = {(rlim_t)r.fsize, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, 1);
    dup2(err, 2);
    int h = rawopen("stored");
    const char *argv[] = {"\\d\\MyTool.x", "a.txt", "@nosuch", nullptr};
    pexecimage(h, 1000, (long long)len, argv);
    _exit(100 + errno);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// The program runs from the copy, takes its name from the argv[0] it is
// given, whichever way it was copied, and the copy leaves no file.
TEST(Image, RunsWithoutAnInMemoryFileAndLeavesNothing) {
  TempDir t;
  std::string prog = readfile(QTAP32);
  ASSERT_GT(prog.size(), 1000u);
  writefile("stored", std::string(1000, 'j') + prog + "trailing junk");
  writefile("a.txt", "a\n");
  mkdir("tmp", 0755);
  std::string tmp = t.path + "/tmp";
  const Row rows[] = {
      {0, tmp, 0, 0},
      {ENOSYS, tmp, 0, 0},
      {EMFILE, tmp, 0, 0},
      {ENOSYS, tmp, 1024, 0},      // the copy is not held to the limit
      {ENOSYS, "relative", 0, 0},  // not a path: /tmp
      {ENOSYS, t.path + "/none", 0, 100 + ENOENT},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(runstored(r, prog.size()), r.status) << r.memfd << " " << r.tmpdir;
    EXPECT_EQ(readfile("out"), r.status == 0 ? "a\r\n" : "") << r.memfd << " " << r.tmpdir;
    EXPECT_EQ(readfile("err"),
              r.status == 0 ? "\r\nmytool: Cannot open response file 'nosuch'\r\n" : "")
        << r.memfd << " " << r.tmpdir;
    EXPECT_EQ(listdir("tmp"), std::vector<std::string>{}) << r.memfd << " " << r.tmpdir;
  }
  EXPECT_EQ(listdir("."), (std::vector<std::string>{"a.txt", "err", "out", "stored", "tmp"}));
}

}  // namespace
