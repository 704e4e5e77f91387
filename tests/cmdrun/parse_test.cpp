// The list model and the parser: lines against expected dumps and messages,
// the limits, replaced names and every allocation failing in turn.
#include <gtest/gtest.h>

#include "cmdtest.h"

namespace {

struct Parsed {
  std::string dump;
  std::string err;
  std::vector<std::string> files;  // left in the directory by the parse
};

// Parses a line as the runner entry does, in a fresh directory with the
// scratch counter at 0, then frees the list.
Parsed parse(const std::string &line) {
  TempDir dir;
  tmpcount = 0;
  Parsed r;
  CaptureErr err;
  CmdList l;
  if (newlist(&l) < 0) return r;
  char buf[WORKBUF];
  parseline(&l, line.c_str(), buf);
  r.dump = dumptext(&l);
  r.files = listdir();
  freecmds(&l);
  r.err = err.text();
  EXPECT_EQ(listdir(), std::vector<std::string>{}) << "left behind by " << line;
  return r;
}

struct Row {
  std::string line;
  std::string dump;
  std::string err;
};

std::string xs(size_t n, char c = 'x') { return std::string(n, c); }

// n options "y": "y y y ...", with a blank after the last when trailing.
std::string ys(size_t n, bool trailing) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += i + 1 < n || trailing ? "y " : "y";
  return s;
}

std::string repeat(const std::string &s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; i++) r += s;
  return r;
}

const std::string S1 = R"(".\#0000001.tmp")";
const std::string S2 = R"(".\#0000002.tmp")";

TEST(Parse, Table) {
  const Row rows[] = {
      // The worked examples.
      {"a | b > f", R"~(block
 "" 0
 "a" 1 out ".\#0000001.tmp" 3
 "b" 3 out "f" 1
)~",
       ""},
      {"(a; b) > f", R"~(block
 "" 0
block
 "" 0
 "a" 4
 "b" 4
block
 "" 3 out "f" 1
)~",
       ""},
      {"cc -o x 'my file.c' > log", R"~(block
 "" 0
 "cc" 3 opt ".\#0000001.tmp" ['-o' 'x' 'my file.c' ] out "log" 1
)~",
       ""},
      // Single commands and separators.
      {"a", "block\n \"\" 0\n \"a\" 4\n", ""},
      {"a ", "block\n \"\" 0\n \"a\" 4\n", ""},
      {"a\r\n", "block\n \"\" 0\n \"a\" 4\n", ""},
      {"a b", "block\n \"\" 0\n \"a\" 4 opt " + S1 + " ['b' ]\n", ""},
      {"a;b", "block\n \"\" 0\n \"a\" 4\n \"b\" 4\n", ""},
      {" \t\r\n ", "block\n \"\" 0\n", ""},
      {"", "block\n \"\" 0\n", ""},
      // Redirections.
      {"a>f", "block\n \"\" 0\n \"a\" 3 out \"f\" 1\n", ""},
      {"a >> f", "block\n \"\" 0\n \"a\" 3 out \"f\" 9\n", ""},
      {"a<in>out", "block\n \"\" 0\n \"a\" 3 in \"in\" 1 out \"out\" 1\n", ""},
      {"a >", "block\n \"\" 0\n \"a\" 3 out - 1\n", ""},
      {"a >>", "block\n \"\" 0\n \"a\" 3 out - 9\n", ""},
      {"a <", "block\n \"\" 0\n \"a\" 2 in - 1\n", ""},
      {"a > ;", "block\n \"\" 0\n \"a\" 4 out \"\" 1\n", ""},
      {"a > f\r\n", "block\n \"\" 0\n \"a\" 3 out \"f\\x0D\\x0A\" 1\n", ""},
      {"a > f\r\n;b", "block\n \"\" 0\n \"a\" 4 out \"f\\x0D\\x0A\" 1\n \"b\" 4\n", ""},
      {"a < in b", "block\n \"\" 0\n \"a\" 2 in \"in\" 1\n \"b\" 4\n", ""},
      {"a > f;", "block\n \"\" 0\n \"a\" 4 out \"f\" 1\n", ""},
      {"a >> f > g", "block\n \"\" 0\n \"a\" 3 out \"g\" 9\n", ""},
      {"a > f >> g", "block\n \"\" 0\n \"a\" 3 out \"g\" 9\n", ""},
      {"a > f > g < x < y", "block\n \"\" 0\n \"a\" 2 in \"y\" 1 out \"g\" 1\n", ""},
      {"a>'f g'", "block\n \"\" 0\n \"a\" 3 out \"'f\" 1\n \"g'\" 4\n", ""},
      {"a > f(", "block\n \"\" 0\n \"a\" 3 out \"f\" 1\nblock\n \"\" 0\ndepth 1\n", ""},
      // Pipes, and a name replaced or kept.
      {"a |> f", "block\n \"\" 0\n \"a\" 3 out \"f\" 1\n", ""},
      {"a | >> f", "block\n \"\" 0\n \"a\" 3 out \"f\" 9\n", ""},
      {"a | >", "block\n \"\" 0\n \"a\" 3 out " + S1 + " 3\n", ""},
      {"a > f |", "block\n \"\" 0\n \"a\" 1 out " + S1 + " 3\n", ""},
      {"a || b", "block\n \"\" 0\n \"a\" 1 out " + S2 + " 3\n \"b\" 4\n", ""},
      {"a | b | c",
       "block\n \"\" 0\n \"a\" 1 out " + S1 + " 3\n \"b\" 1 out " + S2 + " 3\n \"c\" 4\n", ""},
      {"(a; b) | c",
       "block\n \"\" 0\nblock\n \"\" 0\n \"a\" 4\n \"b\" 4\nblock\n \"\" 1 out " + S1 +
           " 3\n \"c\" 4\n",
       ""},
      // Bracket groups and the head commands.
      {"(; a) > f", "block\n \"\" 0\nblock\n \"\" 4\n \"a\" 4\nblock\n \"\" 3 out \"f\" 1\n", ""},
      {"> f", "block\n \"\" 3 out \"f\" 1\n", ""},
      {"< in a", "block\n \"\" 2 in \"in\" 1\n \"a\" 4\n", ""},
      {"(> f a)", "block\n \"\" 0\nblock\n \"\" 3 out \"f\" 1\n \"a\" 4\nblock\n \"\" 0\n", ""},
      {"(a", "block\n \"\" 0\nblock\n \"\" 0\n \"a\" 4\ndepth 1\n", ""},
      {"((a)) > f",
       "block\n \"\" 0\nblock\n \"\" 0\nblock\n \"\" 0\n \"a\" 4\nblock\n \"\" 4\nblock\n \"\" 3 "
       "out "
       "\"f\" 1\n",
       ""},
      {"a (b", "block\n \"\" 0\n \"a\" 4 opt " + S1 + " ['(b' ]\n", ""},
      {"a(b", "block\n \"\" 0\n \"a\" 4 opt " + S1 + " ['(b' ]\n", ""},
      // Option text: quotes, tabs, trailing separators.
      {"echo 'x; y'", "block\n \"\" 0\n \"echo\" 4 opt " + S1 + " ['x; y' ]\n", ""},
      {"x ab'c d'e", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['abc de' ]\n", ""},
      {"x 'a\tb'", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['a b' ]\n", ""},
      {"x \"a'b\"", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " [\\x22a'b\\x22 ]\n", ""},
      {"x 'open ; > f", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['open ; > f' ]\n", ""},
      {"x '' y", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['' 'y' ]\n", ""},
      {"x '' ", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['' ]\n", ""},
      {"x ''", "block\n \"\" 0\n \"x\" 4\n", ""},
      {"x a\rb\nc", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['a' 'b' 'c' ]\n", ""},
      {"x @f \x80\xff", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " ['@f' '\\x80\\xFF' ]\n", ""},
      {"'q' x", "block\n \"\" 0\n \"'q'\" 4 opt " + S1 + " ['x' ]\n", ""},
      // Errors: the step that reports one is the last.
      {"a )", "block\n \"\" 0\n \"a\" 4\nblock\n \"\" 0\n", msg("Mismatched brackets")},
      {"echo x)", "block\n \"\" 0\n \"echo\" 4 opt " + S1 + " ['x' ]\nblock\n \"\" 0\n",
       msg("Mismatched brackets")},
      {")", "block\n \"\" 4\nblock\n \"\" 0\n", msg("Mismatched brackets")},
      {"a ) b", "block\n \"\" 0\n \"a\" 4\nblock\n \"\" 0\n", msg("Mismatched brackets")},
      {"x 'a\nb'", "block\n \"\" 0\n \"x\" 4 opt " + S1 + " []\n",
       msg("Error writing responce file")},
      // Length limits: 511 characters pass, 512 are reported and cut.
      {xs(511), "block\n \"\" 0\n \"" + xs(511) + "\" 4\n", ""},
      {xs(512), "block\n \"\" 0\n \"" + xs(512) + "\" 4\n", msg("Too long command")},
      {xs(600) + " y", "block\n \"\" 0\n \"" + xs(512) + "\" 4 opt " + S1 + " ['y' ]\n",
       msg("Too long command")},
      {"a > " + xs(511), "block\n \"\" 0\n \"a\" 3 out \"" + xs(511) + "\" 1\n", ""},
      {"a > " + xs(512), "block\n \"\" 0\n \"a\" 3 out \"" + xs(512) + "\" 1\n",
       msg("Too long command")},
      {"a < " + xs(700) + ";b", "block\n \"\" 0\n \"a\" 2 in \"" + xs(512) + "\" 1\n",
       msg("Too long command")},
      // Options: 510 characters pass, 511 are reported and cut.
      {"a " + ys(255, true),
       "block\n \"\" 0\n \"a\" 4 opt " + S1 + " [" + repeat("'y' ", 255) + "]\n", ""},
      {"a " + ys(256, false),
       "block\n \"\" 0\n \"a\" 4 opt " + S1 + " [" + repeat("'y' ", 256) + "]\n",
       msg("Too many options")},
      {"a " + ys(256, true) + "; b",
       "block\n \"\" 0\n \"a\" 4 opt " + S1 + " [" + repeat("'y' ", 256) + "]\n",
       msg("Too many options")},
      {"a " + xs(300), "block\n \"\" 0\n \"a\" 4 opt " + S1 + " []\n",
       msg("Error writing responce file")},
  };
  for (const Row &row : rows) {
    Parsed p = parse(row.line);
    EXPECT_EQ(p.dump, row.dump) << "line: " << row.line;
    EXPECT_EQ(p.err, row.err) << "line: " << row.line;
  }
}

// A name that a later redirection replaces is freed, and a pipe's scratch
// file that it named is gone at once; a named file is never deleted.
TEST(Parse, ReplacedScratchFileIsDeleted) {
  struct {
    const char *line;
    std::vector<std::string> files;
  } rows[] = {
      {"a | > f", {}},
      {"a | | b", {".\\#0000002.tmp"}},
      {"a | < in", {".\\#0000001.tmp"}},
      {"a > f | b", {".\\#0000001.tmp", "f"}},
      {"a < f < g", {"f", "g"}},
  };
  for (auto &row : rows) {
    TempDir dir;
    writefile("f", "keep");
    writefile("g", "keep");
    writefile("in", "keep");
    tmpcount = 0;
    CmdList l;
    ASSERT_EQ(newlist(&l), 0);
    char buf[WORKBUF];
    parseline(&l, row.line, buf);
    EXPECT_EQ(l.errors, 0);
    std::vector<std::string> want = row.files;
    for (const char *n : {"f", "g", "in"})
      if (std::find(want.begin(), want.end(), n) == want.end()) want.push_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listdir(), want) << row.line;
    freecmds(&l);
    EXPECT_EQ(listdir(), (std::vector<std::string>{"f", "g", "in"})) << row.line;
    EXPECT_EQ(readfile("f"), "keep");
  }
}

TEST(List, NewBlockAndCommand) {
  CmdList l;
  ASSERT_EQ(newlist(&l), 0);
  CmdBlock *b1 = l.blocks;
  ASSERT_NE(b1->first, nullptr);
  EXPECT_EQ(b1->first, b1->last);
  EXPECT_STREQ(b1->first->name, "");
  EXPECT_EQ(b1->next, nullptr);
  // The record and its name are one allocation.
  long before = pallocs();
  CmdNode *a = newcmd(&l, "abc");
  EXPECT_EQ(pallocs() - before, 1);
  EXPECT_EQ(a->name, reinterpret_cast<char *>(a + 1));
  EXPECT_EQ(b1->first->next, a);
  EXPECT_EQ(b1->last, a);
  CmdBlock *b2 = newblock(&l);
  CmdBlock *b3 = newblock(&l);
  EXPECT_EQ(b1->next, b2);
  EXPECT_EQ(b2->next, b3);
  EXPECT_EQ(l.current, b3);
  EXPECT_EQ(b3->first, b3->last);
  // A block made while an earlier one is current goes directly behind it.
  l.current = b1;
  CmdBlock *b4 = newblock(&l);
  EXPECT_EQ(b1->next, b4);
  EXPECT_EQ(b4->next, b2);
  {
    CaptureErr err;
    cmderror(&l, "Syntax error");
    EXPECT_EQ(err.text(), msg("Syntax error"));
  }
  EXPECT_EQ(l.errors, 1);
  freecmds(&l);
}

// Every allocation of a parse fails in turn: the right messages, no crash,
// no leak and no file left once the list is freed.
TEST(Parse, OutOfMemoryAtEveryAllocation) {
  const char *line = "a b | c > f; (d)";
  // What the nth allocation is for, and what its failure reports.
  const std::vector<std::string> fails = {
      "first block",
      "first block",
      msg("Out of memmory"),              // a
      msg("Can't create responce file"),  // a's option file name
      msg("Can't create pipe file"),
      msg("Out of memmory"),           // c
      msg("Out of memory"),            // f
      msg("Out of memory for block"),  // '(' block
      msg("Out of memory for block"),  // its head command
      msg("Out of memmory"),           // d
      msg("Out of memory for block"),  // ')' block
      msg("Out of memory for block"),  // its head command
  };
  for (size_t i = 0; i <= fails.size(); i++) {
    TempDir dir;
    tmpcount = 0;
    CaptureErr err;
    CmdList l;
    char buf[WORKBUF];
    long before = pallocs();
    pfailalloc((long)i + 1);
    int made = newlist(&l);
    if (made == 0) parseline(&l, line, buf);
    pfailalloc(0);
    if (i == fails.size()) {
      EXPECT_EQ(made, 0);
      EXPECT_EQ(l.errors, 0);
      EXPECT_EQ(pallocs() - before, (long)fails.size()) << "allocations of a clean parse";
    } else if (fails[i] == "first block") {
      EXPECT_EQ(made, -1) << "allocation " << i + 1;
    } else {
      EXPECT_EQ(made, 0);
      EXPECT_EQ(err.text(), fails[i]) << "allocation " << i + 1;
    }
    if (made == 0) freecmds(&l);
    EXPECT_EQ(listdir(), std::vector<std::string>{}) << "allocation " << i + 1;
  }
}

}  // namespace
