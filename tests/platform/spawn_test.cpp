// Starting a program and waiting for it: its status, why a start failed,
// and the signals a child begins with (not on Windows, which has none).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform.h"
#include "testutil.h"

namespace {

struct Case {
  const char *prog;
  const char *script;  // for sh -c, or none
  int status;          // what pspawn gives
  int err;             // the error number when it gives -1
};

#ifdef _WIN32
// The search as on DOS: the name as given, then PATH, a name without an
// extension as .COM, .EXE and .BAT in that order, a .BAT through COMSPEC;
// the exit code whole.
TEST(Spawn, StatusOrWhyTheStartFailed) {
  TempDir dir;
  writefile("text.exe", "not a program\r\n");
  writefile("job.bat", "@exit /b 5\r\n");
  // job.com is tried before job.bat: a directory of that name is no file.
  makedir("job.com");
  makedir("adir.exe");
  constexpr int ENOEXEC_ = 8;
  const Case cases[] = {
      {"cmd", "exit 3", 3, 0},
      {"cmd.exe", "exit 0", 0, 0},
      {"cmd", "exit 70000", 70000, 0},
      {"job", nullptr, 5, 0},
      {".\\job.bat", nullptr, 5, 0},
      {".\\missing", nullptr, -1, PENOENT},
      {"no-such-program-anywhere", nullptr, -1, PENOENT},
      {".\\text.exe", nullptr, -1, ENOEXEC_},
      {"adir", nullptr, -1, PENOENT},
  };
  for (const Case &c : cases) {
    const char *argv[] = {c.prog, c.script ? "/c" : nullptr, c.script, nullptr};
    int r = pspawn(c.prog, argv);
    EXPECT_EQ(r, c.status) << c.prog << " " << (c.script ? c.script : "");
    if (c.status == -1) {
      EXPECT_EQ(perrno(), c.err) << c.prog;
    }
  }
}
#else
TEST(Spawn, StatusOrWhyTheStartFailed) {
  TempDir dir;
  writefile("text", "not a program\n");
  writefile("garbage", std::string("\x7f" "ELF and no more", 16));
  chmod("garbage", 0755);
  makedir("adir");
  const Case cases[] = {
      {"sh", "exit 3", 3, 0},
      {"sh", "kill -TERM $$", 128 + SIGTERM, 0},
      {"/bin/sh", "exit 0", 0, 0},
      {"./missing", nullptr, -1, ENOENT},
      {"no-such-program-anywhere", nullptr, -1, ENOENT},
      {"./text", nullptr, -1, EACCES},  // no execute bit: refused even to root
      {"./garbage", nullptr, -1, ENOEXEC},
      {"./adir", nullptr, -1, EACCES},
  };
  for (const Case &c : cases) {
    const char *argv[] = {c.prog, c.script ? "-c" : nullptr, c.script, nullptr};
    errno = 0;
    int r = pspawn(c.prog, argv);
    EXPECT_EQ(r, c.status) << c.prog << " " << (c.script ? c.script : "");
    if (c.status == -1) {
      EXPECT_EQ(errno, c.err) << c.prog;
    }
  }
}

// The signal mask and the ignored signals of a process, as hex words.
std::string sigstate(const std::string &status) {
  std::string out;
  for (const char *key : {"SigBlk:", "SigIgn:"}) {
    size_t at = status.find(key);
    if (at == std::string::npos) return "no " + std::string(key);
    out += status.substr(at, status.find('\n', at) - at) + "\n";
  }
  return out;
}

void handler(int) {}

// Whatever the program does with SIGHUP, SIGINT and SIGTERM (a handler, an
// ignored signal, a blocked one), a child starts as the program started.
TEST(Spawn, ChildrenStartWithTheSignalsOfTheStart) {
  TempDir dir;
  std::string before = sigstate(readfile("/proc/self/status"));

  struct sigaction ign = {}, catcher = {}, oldhup, oldint;
  ign.sa_handler = SIG_IGN;
  catcher.sa_handler = handler;
  sigaction(SIGHUP, &ign, &oldhup);
  sigaction(SIGINT, &catcher, &oldint);
  sigset_t term, oldmask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &oldmask);
  // cat itself, with its output on a file: a shell would set its own mask.
  int saved = dup(1);
  int fd = open("status", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(fd, 1);
  close(fd);
  const char *argv[] = {"cat", "/proc/self/status", nullptr};
  int r = pspawn("cat", argv);
  dup2(saved, 1);
  close(saved);
  std::string during = sigstate(readfile("/proc/self/status"));
  sigprocmask(SIG_SETMASK, &oldmask, nullptr);
  sigaction(SIGINT, &oldint, nullptr);
  sigaction(SIGHUP, &oldhup, nullptr);

  ASSERT_EQ(r, 0);
  EXPECT_NE(during, before);  // the changes took effect here
  EXPECT_EQ(sigstate(readfile("status")), before);
}

#endif

}  // namespace
