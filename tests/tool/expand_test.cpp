// The program name, the response-file reader and the expansion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform.h"
#include "qtap.h"
#include "testutil.h"
#include "tool.h"

namespace {

TEST(Fixargv0, CutsTheLastComponentAtItsFirstDot) {
  struct {
    const char *path, *name;
  } cases[] = {
      {"C:\\BIN\\TOOL.EXE", "tool"},
      {"C:\\BIN\\MY.TOOL.EXE", "my"},
      {"TOOL.EXE", "tool"},
      {"A:TOOL.EXE", "a:tool"},
      {"C:/BIN/TOOL.EXE", "c:/bin/tool"},
      {"C:\\BIN\\", ""},
      {"", ""},
      {"\\work\\build\\bin\\qtap", "qtap"},
      {".hidden", ""},
      {"\\A\\B.C\\MixedCase", "mixedcase"},
      {"\\\xC4\xD6.X", "\xC4\xD6"},  // only ASCII letters change
  };
  for (const auto &c : cases) {
    std::string path = c.path;
    std::string before = path;
    char *name = fixargv0(&path[0]);
    EXPECT_STREQ(name, c.name) << before;
    // The bytes before the last backslash stay as they were.
    size_t cut = before.rfind('\\');
    if (cut != std::string::npos) {
      EXPECT_EQ(path.substr(0, cut), before.substr(0, cut));
    }
  }
}

std::vector<std::string> words(const std::string &bytes) {
  writefile("rsp", bytes);
  Stream *f = sopen("rsp", "rb");
  std::vector<std::string> out;
  char buf[MAXWORD + 1];
  int n;
  while ((n = readword(f, buf)) >= 0) {
    EXPECT_EQ(buf[n], 0);
    out.emplace_back(buf, (size_t)n);
  }
  sclose(f);
  return out;
}

TEST(Readword, SplitsQuotesAndLimitsAsTheFormatSays) {
  TempDir dir;
  std::string w300(300, 'w');
  std::string q300 = "'" + std::string(300, 'q') + "' next";
  struct {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"a", {"a"}},
      {"\"a b\" 'c d' e", {"a b", "c d", "e"}},
      {"'ab'cd", {"ab", "cd"}},
      {"ab'cd ef\"g", {"ab'cd", "ef\"g"}},       // quotes inside a plain word
      {"'x y\r\nz", {"x y", "z"}},                 // an LF ends a quoted word, its CR is dropped
      {"'a\rb'", {"ab"}},                          // CR inside quotes is dropped
      {"'' \"\" x", {"", "", "x"}},                // empty words are read as such
      {"'\r'", {""}},
      {"'unterminated", {"unterminated"}},
      {"'it\"s'", {"it\"s"}},
      {"\x1A", {"\x1A"}},
      {"a\x1A b", {"a\x1A", "b"}},
      {w300 + " x", {std::string(255, 'w'), "x"}},
      {q300, {std::string(255, 'q'), "next"}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"\xFF\xFE", {"\xFF\xFE"}},
  };
  for (const auto &c : cases) EXPECT_EQ(words(c.bytes), c.want) << c.bytes;
}

TEST(Readword, LeavesTheBufferAloneAtTheEnd) {
  TempDir dir;
  writefile("rsp", "  \n");
  Stream *f = sopen("rsp", "rb");
  char buf[MAXWORD + 1] = "keep";
  EXPECT_EQ(readword(f, buf), -1);
  EXPECT_STREQ(buf, "keep");
  sclose(f);
}

// An argument vector with modifiable strings, as the start-up gives it.
struct Argv {
  std::vector<std::string> text;
  std::vector<char *> ptrs;
  explicit Argv(std::vector<std::string> a) : text(std::move(a)) {
    for (std::string &s : text) ptrs.push_back(&s[0]);
    ptrs.push_back(nullptr);
  }
  int argc() const { return (int)text.size(); }
};

// The program never frees what expandargs allocated; a test does, so that
// the leak checker sees real leaks only. table: the result is the working
// table, not an allocated vector.
void release(const Argv &a, int argc, char **r, bool table = false) {
  for (int i = 1; i < argc; i++) {
    bool given = false;
    for (char *p : a.ptrs) given |= p == r[i];
    if (!given) pfree(r[i]);
  }
  if (!table && r != a.ptrs.data()) pfree(r);
}

std::vector<std::string> strings(int argc, char **v) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) out.push_back(v[i]);
  EXPECT_EQ(v[argc], nullptr);
  return out;
}

TEST(Expandargs, WithoutAtTheVectorComesBackWithItsShortName) {
  std::vector<std::string> a = {"C:\\BIN\\QTAP.EXE"};
  for (int i = 0; i < 200; i++) a.push_back("f" + std::to_string(i));
  Argv v(a);
  int argc = v.argc();
  char **r = expandargs(&argc, v.ptrs.data());
  EXPECT_EQ(r, v.ptrs.data());
  EXPECT_EQ(argc, 201);
  EXPECT_STREQ(progname, "qtap");
  EXPECT_STREQ(r[0], "qtap");
  EXPECT_EQ(r[0], progname);
}

TEST(Expandargs, ReplacesResponseFilesByTheirWords) {
  TempDir dir;
  writefile("list", "\"a b\" 'c d' e\n@inner ''\n");
  writefile("empty", "");
  makedir("adir");
  CaptureErr err;
  Argv v({"\\x\\qtap", "first", "@list", "@missing", "@empty", "@", "@adir", "last"});
  int argc = v.argc();
  char **r = expandargs(&argc, v.ptrs.data());
  EXPECT_EQ(strings(argc, r),
            (std::vector<std::string>{"qtap", "first", "a b", "c d", "e", "@inner", "last"}));
  EXPECT_EQ(err.text(),
            "\r\nqtap: Cannot open response file 'missing'\r\n"
            "\r\nqtap: Cannot open response file ''\r\n"
            "\r\nqtap: Cannot open response file 'adir'\r\n");
  release(v, argc, r);
}

TEST(Expandargs, StopsAt127Entries) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 200; i++) many += "w" + std::to_string(i) + " ";
  writefile("many", many);
  // The table fills inside the first file; the second is not even opened.
  CaptureErr err;
  Argv v({"qtap", "a", "@many", "@missing", "z"});
  int argc = v.argc();
  char **r = expandargs(&argc, v.ptrs.data());
  ASSERT_EQ(argc, MAXARGS);
  EXPECT_STREQ(r[1], "a");
  EXPECT_STREQ(r[2], "w0");
  EXPECT_STREQ(r[126], "w124");
  EXPECT_EQ(err.text(), "");
  release(v, argc, r);

  // 130 arguments, one of them '@': the program name and the first 126.
  std::vector<std::string> a = {"qtap", "@many"};
  for (int i = 0; i < 129; i++) a.push_back("f" + std::to_string(i));
  Argv w(a);
  argc = w.argc();
  r = expandargs(&argc, w.ptrs.data());
  ASSERT_EQ(argc, MAXARGS);
  EXPECT_STREQ(r[126], "w125");
  release(w, argc, r);
}

TEST(Expandargs, OutOfMemoryDropsOneWordWithAMessage) {
  TempDir dir;
  writefile("list", "one two three");
  // Allocations: a copy per word, then the final vector.
  const std::vector<std::string> all = {"qtap", "x", "one", "two", "three"};
  for (long n = 1; n <= 4; n++) {
    CaptureErr err;
    Argv v({"qtap", "x", "@list"});
    int argc = v.argc();
    pfailalloc(n);
    char **r = expandargs(&argc, v.ptrs.data());
    pfailalloc(0);
    std::vector<std::string> want = all;
    std::string msg;
    if (n <= 3) {
      msg = "qtap: Cannot expand argument '" + all[(size_t)n + 1] + "'\r\n";
      want.erase(want.begin() + n + 1);
    }
    // With no memory for the final vector, the working table serves.
    EXPECT_EQ(strings(argc, r), want) << "failing allocation " << n;
    EXPECT_EQ(err.text(), msg) << "failing allocation " << n;
    release(v, argc, r, n == 4);
  }
}

}  // namespace
