// The launcher's coprocessor test and its words of "DidAzi.tmp".
#include "launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "testutil.h"
#include "tool.h"

namespace {

// Runs the launcher with the equipment word replaced, as a child that ends.
[[noreturn]] void launch(long equip) {
  pequiphook = equip;
  char path[] = "C:\\BIN\\TOOL.EXE";
  char arg[] = "a";
  char *argv[] = {path, arg, nullptr};
  stubmain(2, argv);
}

#ifdef _WIN32
// A death test on Windows is a new process that runs the test from its
// start, up to the death test's statement: the parent's directory, which it
// names in QTAPTEST_DIR, is the child's too, and each case empties it
// afterwards. GoogleTest reads the child's messages in text mode there, so
// the CR of a line end does not show.
struct SharedDir {
  std::string path, old;
  bool child;
  SharedDir() {
    const char *given = getenv("QTAPTEST_DIR");
    child = given && *given;
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    path = child ? given : maketempdir("qtaptest");
    if (chdir(path.c_str()) != 0) abort();
    if (!child) _putenv(("QTAPTEST_DIR=" + path).c_str());
  }
  ~SharedDir() {
    if (child) return;
    _putenv("QTAPTEST_DIR=");
    if (chdir(old.c_str()) != 0) abort();
    removetree(path);
  }
};
struct CaseDir {
  ~CaseDir() { unlink("started"); }
};
const char nofpu[] = "^No math coprocessor found.\n$";
#else
// A death test is a fork, which runs in the parent's directory: a fresh one
// for each case.
struct SharedDir {};
using CaseDir = TempDir;
const char nofpu[] = "^No math coprocessor found.\r\n$";
#endif

// Beside this test program lies a dos4gw.exe that writes "started" into the
// current directory and ends with 42; the launcher looks there first.
TEST(Launcher, WithoutCoprocessorEndsWithThreeAndStartsNothing) {
  [[maybe_unused]] SharedDir d;
  for (long equip : {0x0000L, 0xFFFDL, 0x0001L}) {
    CaseDir t;
    EXPECT_EXIT(launch(equip), testing::ExitedWithCode(3), nofpu) << std::hex << equip;
    EXPECT_TRUE(listdir().empty()) << std::hex << equip;
  }
}

TEST(Launcher, WithCoprocessorStartsTheExtender) {
  [[maybe_unused]] SharedDir d;
  for (long equip : {0x0002L, 0xFFFFL}) {
    CaseDir t;
    EXPECT_EXIT(launch(equip), testing::ExitedWithCode(42), "") << std::hex << equip;
    EXPECT_EQ(readfile("started"), "a\n") << std::hex << equip;
  }
}

// Runs the launcher on C:\BIN\TOOL.EXE (the path and a blank: 16
// characters) with args, as a child that ends; gives the way it took, as
// the recording extender saw it.
std::string way(std::vector<std::string> args) {
  CaseDir t;
  char path[] = "C:\\BIN\\TOOL.EXE";
  std::vector<char *> argv{path};
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  EXPECT_EXIT(stubmain((int)args.size() + 1, argv.data()), testing::ExitedWithCode(42), "");
  std::string got = readfile("started");
  return got == "@DidAzi.tmp\n" ? "response" : got.empty() ? "none" : "direct";
}

// The tail is counted as DOS gets it: an argument that needs quotes to
// stay whole counts with them, and with a backslash before each quote or
// backslash inside them. At 126 characters the extender takes the
// launcher's place; at 127 the arguments go through "DidAzi.tmp".
TEST(Launcher, TailCountsTheQuotesItNeeds) {
  [[maybe_unused]] SharedDir d;
  auto w = [](size_t n) { return std::string(n, 'w'); };
  const struct {
    std::vector<std::string> args;
    const char *way;
  } rows[] = {
      {{"A B.TXT", "@MISS.RSP", w(89)}, "direct"},  // 16 + 10 + 10 + 90
      {{"A B.TXT", "@MISS.RSP", w(90)}, "response"},
      {{"", w(106)}, "direct"},  // the empty argument as "": 16 + 3 + 107
      {{"", w(107)}, "response"},
      {{"say \"hi\"", w(96)}, "direct"},  // "say \"hi\"": 16 + 13 + 97
      {{"say \"hi\"", w(97)}, "response"},
      {{"a\\\"b", w(100)}, "direct"},  // a\"b as "a\\\"b": 16 + 9 + 101
      {{"a\\\"b", w(101)}, "response"},
      {{w(20), w(88)}, "direct"},  // no quotes: 16 + 21 + 89
      {{w(20), w(89)}, "response"},
  };
  for (auto &row : rows) EXPECT_EQ(way(row.args), row.way) << row.args[0] << " " << row.args.back().size();
}

struct WordCase {
  std::string arg;
  std::string word;  // as written in the file; empty when refused
  int err;           // the error number when refused
};

// Each accepted word, read back by the program's response-file reader,
// gives the argument again (an empty one gives nothing).
TEST(Launcher, WordsOfTheResponseFileReadBackUnchanged) {
  const std::string l255(255, 'l');
  const std::vector<WordCase> cases = {
      {"a", "a ", 0},
      {"", " ", 0},
      {"@list", "@list ", 0},
      {"it's", "it's ", 0},
      {"a\"b'c", "a\"b'c ", 0},
      {"\xff\x1a", "\xff\x1a ", 0},
      {"'x", "\"'x\" ", 0},
      {"'x y'", "\"'x y'\" ", 0},
      {"\"q", "'\"q' ", 0},
      {"a b", "\"a b\" ", 0},
      {"tab\there", "\"tab\there\" ", 0},
      {"say \"hi\"", "'say \"hi\"' ", 0},
      {l255, l255 + " ", 0},
      {"'" + l255.substr(1), "\"'" + l255.substr(1) + "\" ", 0},
      {l255 + "l", "", PE2BIG},
      {"a\nb", "", PEINVAL},
      {"a\rb", "", PEINVAL},
      {"a 'b\"", "", PEINVAL},
      {"'a\"b", "", PEINVAL},
      {"\"a'", "", PEINVAL},
  };
  TempDir t;
  for (const WordCase &c : cases) {
    char word[WORDBUF];
    int n = tmpword(c.arg.c_str(), word);
    if (c.err) {
      EXPECT_EQ(n, -c.err) << c.arg;
      continue;
    }
    ASSERT_GT(n, 0) << c.arg;
    EXPECT_EQ(std::string(word, (size_t)n), c.word) << c.arg;
    writefile("w", std::string(word, (size_t)n));
    Stream *f = sopen("w", "rb");
    ASSERT_NE(f, nullptr);
    char buf[MAXWORD + 1];
    int len = readword(f, buf);
    if (c.arg.empty()) {
      EXPECT_EQ(len, -1);
    } else {
      EXPECT_EQ(std::string(buf, len < 0 ? 0 : (size_t)len), c.arg);
      EXPECT_EQ(readword(f, buf), -1) << c.arg;
    }
    sclose(f);
  }
}

}  // namespace
