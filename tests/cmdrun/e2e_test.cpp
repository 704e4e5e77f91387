// End to end: qrun from the build, in a fresh directory, with the test's
// own programs on PATH; files, standard output and error and the exit
// status compared byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <map>

#include "cmdtest.h"

namespace {

const std::string bindir = BINDIR;

using Files = std::map<std::string, std::string>;

struct Result {
  int status;
  std::string out, err;
  Files files;  // the working directory afterwards
};

// A fresh directory: work/ where qrun runs, bin/ with the test's programs,
// and the captured streams beside them.
struct Sandbox {
  std::string root, work, bin;
  Sandbox() {
    root = maketempdir("qrune2e");
    work = root + "/work";
    bin = root + "/bin";
    mkdir(work.c_str(), 0777);
    makebin(bin);
  }
  ~Sandbox() { removetree(root); }
  std::string path() const { return bindir + ":" + bin + ":/usr/bin:/bin"; }
};

// Starts qrun with args in the sandbox's work directory, with only the
// three standard handles open. trace: the value of TRACEDOS, or none to
// leave it unset. envargs: when given, qrun is started through env with
// these arguments in front (--ignore-signal=HUP, NAME=VALUE); group: qrun
// leads a process group of its own, as a shell's job; err: a handle to be
// qrun's standard error in place of the file "err".
pid_t startqrun(const Sandbox &s, const std::vector<std::string> &args, const std::string &in,
                const char *trace, const std::string &path,
                const std::vector<std::string> &envargs = {}, bool group = false, int err = -1) {
  writefile(s.root + "/in", in);
  pid_t pid = fork();
  if (pid == 0) {
    limitfiles();
    if (group) setpgid(0, 0);
    if (chdir(s.work.c_str()) != 0) _exit(120);
    int fd0 = open((s.root + "/in").c_str(), O_RDONLY);
    int fd1 = open((s.root + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int fd2 = err >= 0 ? err : open((s.root + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd0 < 0 || fd1 < 0 || fd2 < 0) _exit(121);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    setenv("PATH", (path.empty() ? s.path() : path).c_str(), 1);
    if (trace)
      setenv("TRACEDOS", trace, 1);
    else
      unsetenv("TRACEDOS");
    std::string qrun = bindir + "/qrun";
    std::vector<const char *> av{"qrun"};
    if (!envargs.empty()) {
      av = {"env"};
      for (auto &a : envargs) av.push_back(a.c_str());
      av.push_back(qrun.c_str());
    }
    for (auto &a : args) av.push_back(a.c_str());
    av.push_back(nullptr);
    execv(envargs.empty() ? qrun.c_str() : "/usr/bin/env", const_cast<char *const *>(av.data()));
    _exit(122);
  }
  return pid;
}

// Waits for a qrun that startqrun started and gathers what it left. With a
// limit, a qrun still running after that many seconds is killed, and the
// status is -1.
Result waitqrun(const Sandbox &s, pid_t pid, int limit = 0) {
  int st = 0;
  bool hung = false;
  if (limit > 0) {
    int i = 0;
    while (waitpid(pid, &st, WNOHANG) == 0 && !(hung = ++i > limit * 100)) usleep(10000);
    if (hung) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  } else {
    waitpid(pid, &st, 0);
  }
  Result r;
  r.status = hung ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = readfile(s.root + "/out");
  r.err = readfile(s.root + "/err");
  if (chdir(s.work.c_str()) == 0) {
    for (auto &n : listdir()) r.files[n] = readfile(n);
    if (chdir("/") != 0) abort();
  }
  return r;
}

Result qrun(const Sandbox &s, const std::vector<std::string> &args, const std::string &in = "S",
            const char *trace = nullptr, const std::string &path = "",
            const std::vector<std::string> &envargs = {}) {
  return waitqrun(s, startqrun(s, args, in, trace, path, envargs));
}

void setup(const Sandbox &s, const Files &files) {
  for (auto &f : files) writefile(s.work + "/" + f.first, f.second);
}

struct Row {
  std::string line;
  Files before;
  std::string out, err;
  int status;
  Files after;  // the whole directory: no scratch or option file is left
};

std::string repeat(const std::string &s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; i++) r += s;
  return r;
}

// The commands a, b, c read the runner's standard input "S" unless
// redirected; the first reader consumes it.
TEST(Qrun, Lines) {
  const std::string nofile = msg("No such file or directory");
  const Row rows[] = {
      {"a | b > f", {}, "", "", 0, {{"f", "b[a[S]\n]\n"}}},
      {"(a; b) > f", {{"f", "old\n"}}, "", "", 0, {{"f", "a[S]\nb[]\n"}}},
      {"(a; b) >> f", {{"f", "old\n"}}, "", "", 0, {{"f", "old\na[S]\nb[]\n"}}},
      {"(a; b) | c", {}, "c[a[S]\nb[]\n]\n", "", 0, {}},
      {"a < in > out", {{"in", "IN"}}, "", "", 0, {{"in", "IN"}, {"out", "a[IN]\n"}}},
      {"a >> f", {{"f", "old\n"}}, "", "", 0, {{"f", "old\na[S]\n"}}},
      {"a | (b)", {}, "b[]\n", "", 0, {}},
      {"(a) < in", {{"in", "IN"}}, "a[S]\n", "", 0, {{"in", "IN"}}},
      {"> f", {}, "", "", 0, {}},
      {"", {}, "", "", 0, {}},
      {"(a; b", {}, "a[S]\nb[]\n", "", 0, {}},
      {"echo 'x; y'", {}, "x; y\r\n", "", 0, {}},
      {"echo \"it's\" x", {}, "it's x\r\n", "", 0, {}},
      {"ECHO a   'b  c' | cat", {}, "a b  c\r\n", "\r\nEnter:\r\n", 0, {}},
      {"a x 'y z'", {}, "a @.\\#0000001.tmp[S]\n", "", 0, {}},
      {"a | b; c", {}, "b[a[S]\n]\nc[]\n", "", 0, {}},
      // A failed start ends the line; a failure status does not.
      {"a; nosuch; b", {}, "a[S]\n", nofile, 1, {}},
      {"x3; a; x3", {}, "a[S]\n", "", 0, {}},
      {"cat < missing", {}, "S", msg("Can't reassign file") + "\r\nEnter:\r\n", 0, {}},
      {"a < missing > f", {}, "", msg("Can't reassign file"), 0, {{"f", "a[S]\n"}}},
      {"nosuch > f; a", {}, "", nofile, 1, {{"f", ""}}},
      // Lines that fail to parse: nothing runs, and the scratch and option
      // files that the parse made are gone.
      {"a )", {}, "", msg("Mismatched brackets") + "a )\r\n" + msg("Command failed"), 99, {}},
      {"a x | b )",
       {},
       "",
       msg("Mismatched brackets") + "a x | b )\r\n" + msg("Command failed"),
       99,
       {}},
      {"cc" + repeat(" -Iinclude", 52) + " x.c",
       {},
       "",
       msg("Too many options") + "cc" + repeat(" -Iinclude", 52) + " x.c\r\n" +
           msg("Command failed"),
       99,
       {}},
      // Hand-overs never override a command's own redirection.
      {"a | b < x", {{"x", "X"}}, "b[X]\n", "", 0, {{"x", "X"}}},
      {"(a > x; b) > f", {}, "", "", 0, {{"x", "a[S]\n"}, {"f", "b[]\n"}}},
      {"a > x; (b) > f", {}, "", "", 0, {{"x", "a[S]\n"}, {"f", "b[]\n"}}},
      {"(; a) > f", {{"f", "old\n"}}, "", "", 0, {{"f", "a[S]\n"}}},
      {"(a) > f; (b) > g", {}, "", "", 0, {{"f", "a[S]\n"}, {"g", "b[]\n"}}},
      {"(a | b; c) > f", {}, "", "", 0, {{"f", "b[a[S]\n]\nc[]\n"}}},
      {"((a)) > f", {}, "a[S]\n", "", 0, {}},
      // Names that the line gives are never deleted, and never taken for
      // scratch files, also when the line makes them later.
      {"echo hi > .\\#0000002.tmp; echo a", {}, "a\r\n", "", 0, {{".\\#0000002.tmp", "hi\r\n"}}},
      {"echo a; echo hi > .\\#0000001.tmp", {}, "a\r\n", "", 0, {{".\\#0000001.tmp", "hi\r\n"}}},
      {"a | > f", {{"f", "old"}}, "", "", 0, {{"f", "a[S]\n"}}},
      {"a > f | b", {{"f", "old"}}, "b[a[S]\n]\n", "", 0, {{"f", "old"}}},
  };
  for (const Row &row : rows) {
    Sandbox s;
    setup(s, row.before);
    Result r = qrun(s, {row.line});
    EXPECT_EQ(r.out, row.out) << row.line;
    EXPECT_EQ(r.err, row.err) << row.line;
    EXPECT_EQ(r.status, row.status) << row.line;
    EXPECT_EQ(r.files, row.after) << row.line;
  }
}

// A line that fails to parse deletes what it made, with the trace lines
// after the report.
TEST(Qrun, FailedLineDeletesItsFiles) {
  Sandbox s;
  Result r = qrun(s, {"a x | b )"}, "S", "");
  EXPECT_EQ(r.err, "\r\nqrun: a x | b )\r\n" + msg("Mismatched brackets") + "a x | b )\r\n" +
                       msg("Command failed") +
                       "qrun: del .\\#0000001.tmp\r\n"
                       "qrun: del .\\#0000002.tmp\r\n");
  EXPECT_EQ(r.status, 99);
  EXPECT_EQ(r.files, Files{});
}

// More commands with options than there are scratch names: the line fails
// for want of a name, takes every name it made with it, and the next line
// in the same directory runs.
TEST(Qrun, LineOfMoreCommandsThanScratchNames) {
  Sandbox s;
  std::vector<std::string> args;
  for (int i = 0; i < 8; i++) args.push_back(repeat("a x;", NSCRATCH / 8));
  args.push_back("a x");
  Result r = qrun(s, args);
  EXPECT_EQ(r.status, 99);
  const std::string head = msg("Can't create responce file") + "a x;a x;";
  const std::string tail = msg("Command failed");
  ASSERT_GT(r.err.size(), head.size() + tail.size());
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_EQ(r.files, Files{});
  r = qrun(s, {"a x | b > f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.files, (Files{{"f", "b[a @.\\#0000001.tmp[S]\n]\n"}}));
}

// Waits until the test's program slow has started, up to ten seconds;
// gives its process id, or 0.
pid_t slowstarted(const Sandbox &s) {
  for (int i = 0; i < 1000; i++) {
    std::string pid = readfile(s.root + "/started");
    if (!pid.empty() && pid.back() == '\n') return (pid_t)std::stol(pid);
    usleep(10000);
  }
  return 0;
}

// A signal in the middle of a line, to qrun alone or to its whole process
// group as Ctrl-C sends it: every scratch and option file is deleted, and
// qrun ends by that signal.
TEST(Qrun, EndingSignalDeletesTheScratchFiles) {
  const struct {
    int sig;
    bool group;
  } rows[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (auto &row : rows) {
    Sandbox s;
    setup(s, {{"kept", "K"}});
    pid_t pid = startqrun(s, {"a x | slow y | b > f"}, "S", nullptr, "", {}, true);
    ASSERT_NE(slowstarted(s), 0);
    size_t made = 0;
    if (chdir(s.work.c_str()) == 0) {
      made = listdir().size();
      if (chdir("/") != 0) abort();
    }
    EXPECT_EQ(made, 5u) << "kept and four scratch files";
    kill(row.group ? -pid : pid, row.sig);
    Result r = waitqrun(s, pid);
    kill(-pid, SIGKILL);  // slow, when the signal went to qrun alone
    EXPECT_EQ(r.status, 128 + row.sig) << strsignal(row.sig);
    EXPECT_EQ(r.files, (Files{{"kept", "K"}})) << strsignal(row.sig);
  }
}

// The environment that makes qrun's open of its third scratch file wait
// for a signal, as an open on a slow file system does, and each delete
// take ms milliseconds. The note appears when the open waits.
std::vector<std::string> slowcalls(const Sandbox &s, int ms) {
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  return {std::string("LD_PRELOAD=") + SLOWCALLS, "QTAP_WAITOPEN=.\\#0000003.tmp",
          "QTAP_WAITNOTE=" + s.root + "/waiting", "QTAP_SLOWUNLINK=" + std::to_string(ms),
          // The sanitizers' runtime would want to be loaded first.
          "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"};
}

// Waits up to ten seconds for the note that qrun's open waits.
bool waiting(const Sandbox &s) {
  for (int i = 0; i < 1000; i++) {
    if (access((s.root + "/waiting").c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

// An ending signal that interrupts the making of a scratch file ends qrun
// when the open returns, with the files made before deleted: the open is
// not tried again with the signal kept.
TEST(Qrun, SignalThatInterruptsACreateEndsQrun) {
  for (int sig : {SIGTERM, SIGINT}) {
    Sandbox s;
    setup(s, {{"kept", "K"}});
    pid_t pid = startqrun(s, {"a x | b y | c z"}, "S", nullptr, "", slowcalls(s, 0));
    ASSERT_TRUE(waiting(s));
    kill(pid, sig);
    Result r = waitqrun(s, pid, 10);
    EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
    EXPECT_EQ(r.files, (Files{{"kept", "K"}})) << strsignal(sig);
  }
}

// A second ending signal while the first one's deletes run (each takes
// 100 ms here, the second signal comes 10 ms after the first) does not end
// qrun before they are done: every file goes, and qrun ends by a signal.
TEST(Qrun, SecondSignalDuringTheDeletesLeavesNoFile) {
  const struct {
    int first, second;
  } rows[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}};
  for (auto &row : rows) {
    Sandbox s;
    setup(s, {{"kept", "K"}});
    pid_t pid = startqrun(s, {"a x | b y | c z"}, "S", nullptr, "", slowcalls(s, 100));
    ASSERT_TRUE(waiting(s));
    kill(pid, row.first);
    usleep(10000);
    kill(pid, row.second);
    Result r = waitqrun(s, pid, 10);
    EXPECT_TRUE(r.status == 128 + row.first || r.status == 128 + row.second) << r.status;
    EXPECT_EQ(r.files, (Files{{"kept", "K"}})) << strsignal(row.first);
  }
}

// qrun's trace goes into a pipe whose reader goes away while a command
// runs: the next trace line ends qrun by SIGPIPE, and its option files go
// with it.
TEST(Qrun, TraceIntoAClosedPipeDeletesTheOptionFiles) {
  Sandbox s;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = startqrun(s, {"slow x; a y"}, "S", "1", "", {}, false, fds[1]);
  close(fds[1]);
  pid_t slow = slowstarted(s);
  ASSERT_NE(slow, 0);
  char trace[256];
  ssize_t n = read(fds[0], trace, sizeof trace - 1);
  trace[n > 0 ? n : 0] = 0;
  EXPECT_NE(strstr(trace, "slow @.\\#0000001.tmp"), nullptr) << trace;
  close(fds[0]);
  kill(slow, SIGKILL);
  Result r = waitqrun(s, pid);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.files, Files{});
}

// With no room for any file (a file-size limit of 0), the first option
// file's write ends qrun by SIGXFSZ; the file goes with it.
TEST(Qrun, FileSizeLimitDeletesTheOptionFiles) {
  Sandbox s;
  Result r = qrun(s, {"a x; b y"}, "S", nullptr, "", {"prlimit", "--fsize=0"});
  EXPECT_EQ(r.status, 128 + SIGXFSZ);
  EXPECT_EQ(r.files, Files{});
}

// An ending signal that qrun was started with ignored stays ignored, for
// qrun and for its commands; the others reach the commands with their
// default action, and none of them held.
TEST(Qrun, CommandsGetTheSignalsAsQrunGotThem) {
  Sandbox s;
  Result r = qrun(s, {"sigstate x"});
  EXPECT_EQ(r.out, "INT default TERM default HUP default PIPE default XFSZ default CHLD default\n");
  EXPECT_EQ(r.files, Files{});
  pid_t pid = startqrun(s, {"sigstate x; slow y; sigstate z"}, "S", nullptr, "",
                        {"--ignore-signal=HUP", "--ignore-signal=PIPE"});
  pid_t slow = slowstarted(s);
  ASSERT_NE(slow, 0);
  kill(pid, SIGHUP);
  kill(slow, SIGKILL);
  r = waitqrun(s, pid);
  EXPECT_EQ(r.status, 0);
  const std::string state =
      "INT default TERM default HUP ignored PIPE ignored XFSZ default CHLD default\n";
  EXPECT_EQ(r.out, state + state);
  EXPECT_EQ(r.files, Files{});
}

// Started with SIGCHLD ignored, as some parents start their children, qrun
// still waits for each command and runs the next; the commands get SIGCHLD
// ignored as qrun got it.
TEST(Qrun, WaitsForItsCommandsWhenStartedWithSigchldIgnored) {
  Sandbox s;
  Result r = qrun(s, {"echo a > f.txt; echo b; sigstate x"}, "S", nullptr, "",
                  {"--ignore-signal=CHLD"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "b\r\nINT default TERM default HUP default PIPE default XFSZ default CHLD ignored\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files, (Files{{"f.txt", "a\r\n"}}));
}

// A redirected stream that cannot be put back after its command (the
// second dup2, the first made the redirection) stops the line with status
// 1: the next command would run on the first one's file.
TEST(Qrun, HandleThatCannotBePutBackStopsTheLine) {
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  const std::vector<std::string> failing = {
      std::string("LD_PRELOAD=") + FAILDUP2, "QTAP_FAILDUP2=2",
      // The sanitizers' runtime would want to be loaded first.
      "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"};
  const struct {
    std::string line;
    Files after;
  } rows[] = {
      {"echo a > f.txt; echo b", {{"in", "IN"}, {"f.txt", "a\r\n"}}},
      {"a < in; b", {{"in", "IN"}}},
  };
  for (auto &row : rows) {
    Sandbox s;
    setup(s, {{"in", "IN"}});
    Result r = qrun(s, {row.line}, "S", nullptr, "", failing);
    EXPECT_EQ(r.err, msg("Can't restore file")) << row.line;
    EXPECT_EQ(r.status, 1) << row.line;
    EXPECT_EQ(r.out, row.line[0] == 'a' ? "a[IN]\n" : "") << row.line;
    EXPECT_EQ(r.files, row.after) << row.line;
  }
}

// A scratch or option file that cannot be deleted (a command has put a
// directory in its place) is reported and left; the line goes on, and its
// status stays 0. One that a command deleted itself is no failure.
TEST(Qrun, FileThatCannotBeDeletedIsReported) {
  const std::string first = ".\\#0000001.tmp";
  const struct {
    std::string line, err, out;
    Files after;
  } rows[] = {
      {"dirfor x; a", msg("Can't delete '" + first + "': Is a directory"), "a[S]\n",
       {{first, ""}}},
      {"a | dirfor", msg("Can't delete '" + first + "': Is a directory"), "", {{first, ""}}},
      {"rmopt x; a", "", "a[S]\n", {}},
  };
  for (auto &row : rows) {
    Sandbox s;
    // Its option file, or else the first scratch file.
    writescript(s.bin + "/dirfor",
                "f=${1#@}; [ -n \"$f\" ] || f='" + first + "'; rm \"$f\"; mkdir \"$f\"\n");
    writescript(s.bin + "/rmopt", "rm \"${1#@}\"\n");
    Result r = qrun(s, {row.line});
    EXPECT_EQ(r.err, row.err) << row.line;
    EXPECT_EQ(r.out, row.out) << row.line;
    EXPECT_EQ(r.status, 0) << row.line;
    EXPECT_EQ(r.files, row.after) << row.line;
  }
}

TEST(Qrun, JoinsItsArguments) {
  Sandbox s;
  Result r = qrun(s, {"echo", "a", "'b  c';", "echo", "d"});
  EXPECT_EQ(r.out, "a b  c\r\nd\r\n");
  EXPECT_EQ(r.status, 0);
}

const char *group = "(cc -c x.c; echo done) > log";
const std::string header = std::string("\r\nqrun: ") + group + "\r\n";
const std::string dels = "qrun: del .\\#0000001.tmp\r\nqrun: del .\\#0000002.tmp\r\n";

TEST(Qrun, Trace) {
  for (const char *value : {"1", ""}) {
    Sandbox s;
    Result r = qrun(s, {group}, "S", value);
    EXPECT_EQ(r.err, header +
                         "qrun: cc @.\\#0000001.tmp >log\r\n"
                         "qrun: qsay @.\\#0000002.tmp >>log\r\n" +
                         dels)
        << "TRACEDOS=" << value;
    EXPECT_EQ(r.files, (Files{{"log", "cc @.\\#0000001.tmp:'-c' 'x.c' \ndone\r\n"}}));
    EXPECT_EQ(r.status, 0);
  }
}

// No program cc anywhere: the error line, echo not run, both option files
// deleted.
TEST(Qrun, TraceOfFailedStart) {
  Sandbox s;
  Result r = qrun(s, {group}, "S", "", bindir);
  EXPECT_EQ(r.err, header + "qrun: cc @.\\#0000001.tmp >log\r\n" +
                       msg("No such file or directory") + dels);
  EXPECT_EQ(r.files, (Files{{"log", ""}}));
  EXPECT_EQ(r.status, 1);
}

TEST(Qrun, TraceOfRedirections) {
  Sandbox s;
  setup(s, {{"in", "IN"}});
  Result r = qrun(s, {"a < in | b >> f; c < missing"}, "S", "");
  EXPECT_EQ(r.err,
            "\r\nqrun: a < in | b >> f; c < missing\r\n"
            "qrun: a <in >.\\#0000001.tmp\r\n"
            "qrun: b <.\\#0000001.tmp >>f\r\n"
            "qrun: c" +
                msg("Can't reassign file") +
                " <missing\r\n"
                "qrun: del .\\#0000001.tmp\r\n");
  EXPECT_EQ(r.files, (Files{{"in", "IN"}, {"f", "b[a[IN]\n]\n"}}));
}

// Every child sees only the three standard handles: the saved handles and
// the runner's files are closed on exec.
TEST(Qrun, ChildrenSeeOnlyStandardHandles) {
  Sandbox s;
  setup(s, {{"in", "IN\n"}});
  Result r = qrun(s, {"fdlist x < in | fdlist >> f; (fdlist; fdlist y) > g; fdlist | (fdlist)"});
  std::string three = "fds 0 1 2\n";
  EXPECT_EQ(r.err, three + three + three + three + three + three);
  EXPECT_EQ(r.files, (Files{{"in", "IN\n"}, {"f", "IN\n"}, {"g", "S"}}));
  EXPECT_EQ(r.status, 0);
}

// A host compiler that reads @files gets its options, a blank inside one
// of them, through the option file.
TEST(Qrun, HostProgramReadsOptionFile) {
  Sandbox s;
  setup(s, {{"a b.c", "int v = X;\n"}});
  Result r = qrun(s, {"g++ -E -P -DX=1 -x c 'a b.c' > out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.files["out"].find("int v = 1;"), std::string::npos) << r.files["out"];
  EXPECT_EQ(r.files.size(), 2u);
}

}  // namespace
