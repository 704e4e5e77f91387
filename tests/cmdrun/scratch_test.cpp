// Scratch names and option files: the counter, taken names, failed
// creates, the bytes written and the round trip through the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef _WIN32
#include "sysio.h"
#else
#include <sys/resource.h>
#endif

#include <random>

#include "cmdtest.h"
#include "tool.h"

namespace {

std::string scratch(int v) {
  char buf[32];
  snprintf(buf, sizeof buf, ".\\#%07d.tmp", v);
  return buf;
}

// tmpname's result for a line that names no scratch file, as a string,
// freed.
std::string nextname() {
  static CmdList none;
  char *n = tmpname(&none, nullptr, nullptr);
  std::string s = n ? n : "(none)";
  pfree(n);
  return s;
}

TEST(Scratch, CounterWrapsAt32768) {
  tmpcount = 32766;
  EXPECT_EQ(tmpcounter(), 32767);
  EXPECT_EQ(tmpcounter(), 0);
  EXPECT_EQ(tmpcounter(), 1);
}

TEST(Scratch, Names) {
  TempDir dir;
  tmpcount = 0;
  EXPECT_EQ(nextname(), ".\\#0000001.tmp");
  EXPECT_EQ(readfile(".\\#0000001.tmp"), "");
  // A file of the next name, and a directory of the one after, are taken.
  writefile(scratch(2), "x");
  ASSERT_EQ(makedir(scratch(3)), 0);
  EXPECT_EQ(nextname(), scratch(4));
  EXPECT_EQ(tmpcount, 4);
  EXPECT_EQ(readfile(scratch(2)), "x");
  // After 32767 comes 0.
  tmpcount = 32766;
  EXPECT_EQ(nextname(), scratch(32767));
  EXPECT_EQ(nextname(), scratch(0));
}

TEST(Scratch, FirstNameWhenTaken) {
  TempDir dir;
  tmpcount = 0;
  writefile(scratch(1), "");
  EXPECT_EQ(nextname(), scratch(2));
  EXPECT_EQ(tmpcount, 2);
}

// The values of the scratch names that a line names, as tmpnamed marks
// them.
std::vector<int> named(const std::string &line) {
  CmdList l;
  newlist(&l);
  tmpnamed(&l, line.c_str());
  std::vector<int> v;
  for (int i = 0; i < NSCRATCH; i++)
    if (l.named[i / 8] & (1 << (i % 8))) v.push_back(i);
  freecmds(&l);
  return v;
}

TEST(Scratch, NamesThatTheLineNames) {
  struct {
    const char *line;
    std::vector<int> values;
  } rows[] = {
      {"", {}},
      {"a > .\\#0000002.tmp", {2}},
      {"a < #0000000.tmp; b >> x\\#0032767.TMP", {0, 32767}},
      {"cc -o '#000'0003.t\"mp\" x.c", {3}},  // as the option reaches the program
      {"##0000004.tmpx #0000005.tm #000006.tmp #00000x7.tmp #0032768.tmp", {4}},
      {"#0000009.tmp#0000008.tmp", {8, 9}},
  };
  for (auto &row : rows) EXPECT_EQ(named(row.line), row.values) << row.line;
}

// Names that the line names are passed over, also when the line names them
// after the parse has made its first scratch files.
TEST(Scratch, NamedNamesArePassedOver) {
  TempDir dir;
  tmpcount = 0;
  CmdList l;
  ASSERT_EQ(newlist(&l), 0);
  char buf[WORKBUF];
  parseline(&l, "a x | b y > .\\#0000004.tmp; c < .\\#0000001.tmp", buf);
  EXPECT_EQ(l.errors, 0);
  EXPECT_EQ(listdir(), (std::vector<std::string>{scratch(2), scratch(3), scratch(5)}));
  freecmds(&l);
}

// Not on Windows: wine finds whether a new name is free by reading the
// whole directory (its names match without regard to case), so taking all
// 32768 names costs minutes there. What Windows adds, that a file or a
// directory of the name is taken, is Scratch.Names; the round is the
// runner's own.
#ifndef _WIN32
TEST(Scratch, EveryNameTaken) {
  TempDir dir;
  for (int v = 0; v < NSCRATCH; v++) close(open(scratch(v).c_str(), O_CREAT | O_WRONLY, 0666));
  tmpcount = 123;
  EXPECT_EQ(nextname(), "(none)");
  EXPECT_EQ(tmpcount, 123) << "one round of the counter";
  EXPECT_EQ(listdir().size(), (size_t)NSCRATCH);
}
#endif

// Writes an option text; gives the file's bytes and the messages.
struct Written {
  std::string bytes;
  std::string err;
  bool recorded;
};

Written writeout(const std::string &opts) {
  CmdList l;
  newlist(&l);
  CmdNode *k = newcmd(&l, "a");
  CaptureErr err;
  writeopts(&l, k, opts.c_str());
  Written w{k->optfile ? readfile(k->optfile) : "", err.text(), k->optfile != nullptr};
  freecmds(&l);
  return w;
}

// A directory in which nothing can be created: the current one, removed.
// Windows removes no directory that a process has as its current one, and
// no other fault there makes every create in a directory fail.
#ifndef _WIN32
struct Removed {
  TempDir dir;
  Removed() {
    makedir("gone");
    if (chdir("gone") != 0 || rmdir((dir.path + "/gone").c_str()) != 0) abort();
  }
};

TEST(Scratch, NoNameWhereNothingCanBeCreated) {
  Removed gone;
  tmpcount = 0;
  EXPECT_EQ(nextname(), "(none)");
  Written w = writeout("x");
  EXPECT_EQ(w.err, msg("Can't create responce file"));
  EXPECT_FALSE(w.recorded);
}
#endif

TEST(Scratch, OutOfMemoryForName) {
  TempDir dir;
  tmpcount = 0;
  pfailalloc(1);
  EXPECT_EQ(nextname(), "(none)");
  EXPECT_EQ(listdir(), std::vector<std::string>{});
  EXPECT_EQ(nextname(), scratch(2)) << "the failed value is used up";
}

// The file was made, but no stream is left to write it: it is removed.
TEST(OptionFile, NoStrayFileWhenItCannotBeOpened) {
  TempDir dir;
  tmpcount = 0;
  std::vector<Stream *> held;
#ifdef _WIN32
  const char *null = "NUL";
#else
  const char *null = "/dev/null";
#endif
  while (Stream *s = sopen(null, "rb")) held.push_back(s);
  Written w = writeout("x");
  for (Stream *s : held) sclose(s);
  EXPECT_EQ(w.err, msg("Can't create responce file"));
  EXPECT_FALSE(w.recorded);
  EXPECT_EQ(listdir(), std::vector<std::string>{});
}

#ifdef _WIN32
// With standard input closed, the file is written through a handle of the
// backend's table, never a standard one, which is closed after, and
// handle 0 stays closed. With the table full, the file is removed and the
// failure reported.
TEST(OptionFile, StandardInputClosed) {
  TempDir dir;
  tmpcount = 0;
  int in = pdup(0);
  ASSERT_GE(in, 3);
  ASSERT_EQ(hclose(0), 0);
  Written w = writeout("a\tb");
  bool open0 = wstdget(0) != nullptr;
  std::vector<int> held;
  for (int h; (h = pdup(in)) >= 0;) held.push_back(h);
  CmdList l;
  newlist(&l);
  CmdNode *k = newcmd(&l, "a");
  std::string err;
  {
    CaptureErr cap;
    writeopts(&l, k, "x");
    err = cap.text();
  }
  for (int h : held) hclose(h);
  pdup2(in, 0);
  hclose(in);
  EXPECT_EQ(w.bytes, "'a' 'b' ");
  EXPECT_EQ(w.err, "");
  EXPECT_FALSE(open0);
  // The backend's table of 64 handles: 0 to 2 are the standard ones, and
  // in holds one of the others.
  EXPECT_EQ(held.size(), 64u - 3 - 1) << "the table's free slots, all taken";
  EXPECT_EQ(err, msg("Can't create responce file"));
  EXPECT_EQ(k->optfile, nullptr);
  freecmds(&l);
  EXPECT_EQ(listdir(), std::vector<std::string>{});
}
#else
// With standard input closed, the new file's handle would be 0: the file
// is written through a handle above the standard ones, which is closed
// after, and handle 0 stays closed. With no handle free above them, the
// file is removed and the failure reported.
TEST(OptionFile, StandardInputClosed) {
  TempDir dir;
  tmpcount = 0;
  int in = dup(0);
  close(0);
  Written w = writeout("a\tb");
  bool open0 = fcntl(0, F_GETFD) >= 0;
  rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = 3;
  CmdList l;
  newlist(&l);
  CmdNode *k = newcmd(&l, "a");
  std::string err;
  {
    CaptureErr cap;
    setrlimit(RLIMIT_NOFILE, &low);
    writeopts(&l, k, "x");
    setrlimit(RLIMIT_NOFILE, &old);
    err = cap.text();
  }
  dup2(in, 0);
  close(in);
  EXPECT_EQ(w.bytes, "'a' 'b' ");
  EXPECT_EQ(w.err, "");
  EXPECT_FALSE(open0);
  EXPECT_EQ(err, msg("Can't create responce file"));
  EXPECT_EQ(k->optfile, nullptr);
  freecmds(&l);
  EXPECT_EQ(listdir(), std::vector<std::string>{});
}
#endif

TEST(OptionFile, Bytes) {
  TempDir dir;
  struct {
    std::string opts, bytes;
    bool bad;
  } rows[] = {
      {"-a\tb c", "'-a' 'b c' ", false},
      {"a", "'a' ", false},
      {"a\t", "'a' ", false},
      {"\ta", "'' 'a' ", false},
      {"a\t\tb", "'a' '' 'b' ", false},
      {"(x);<y>|z @w \"q\"", "'(x);<y>|z @w \"q\"' ", false},
      {"it's", "\"it's\" ", false},
      {"it's a \"b", "", true},
      {"a'b\"c", "a'b\"c ", false},
      {"'a\"", "", true},
      {"x\tline\nend\ty", "'x' ", true},
      {"cr\rhere", "", true},
      {std::string(255, 'z'), "'" + std::string(255, 'z') + "' ", false},
      {"a\t" + std::string(256, 'z') + "\tb", "'a' ", true},
  };
  for (auto &row : rows) {
    Written w = writeout(row.opts);
    EXPECT_TRUE(w.recorded) << row.opts;
    EXPECT_EQ(w.bytes, row.bytes) << row.opts;
    EXPECT_EQ(w.err, row.bad ? msg("Error writing responce file") : "") << row.opts;
  }
  EXPECT_EQ(listdir(), std::vector<std::string>{});
}

// A write that fails (the file size limit) is reported; the file is still
// recorded so that clean-up removes it. Windows has no limit on the size
// of a file that could make a write fail there.
#ifndef _WIN32
TEST(OptionFile, FailedWrite) {
  TempDir dir;
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  rlimit low = old;
  low.rlim_cur = 100;  // more than the message, less than the options
  CmdList l;
  newlist(&l);
  CmdNode *k = newcmd(&l, "a");
  std::string opts = std::string(80, 'a') + "\t" + std::string(80, 'b');
  std::string err;
  {
    CaptureErr cap;
    setrlimit(RLIMIT_FSIZE, &low);
    writeopts(&l, k, opts.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    err = cap.text();
  }
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(err, msg("Error writing responce file"));
  ASSERT_NE(k->optfile, nullptr);
  EXPECT_EQ(l.errors, 1);
  freecmds(&l);
  EXPECT_EQ(listdir(), std::vector<std::string>{});
}
#endif

// Whether the response-file reader can give an option back exactly.
bool carried(const std::string &o) {
  if (o.size() > 255 || o.find_first_of("\r\n") != std::string::npos) return false;
  bool sq = o.find('\'') != std::string::npos, dq = o.find('"') != std::string::npos;
  if (!sq || !dq) return true;
  return o.find_first_of(" \t") == std::string::npos && o[0] != '\'' && o[0] != '"';
}

// Many generated option texts: read back by the response-file reader, the
// file gives exactly the non-empty options, or the writer said it could not.
TEST(OptionFile, RoundTrip) {
  TempDir dir;
  std::mt19937 rng(1234);
  const std::string common = "ab'\" \"'()();<>|@\x80\xff\xa0\x1a";
  int reported = 0;
  for (int round = 0; round < 3000; round++) {
    std::vector<std::string> opts(rng() % 6 + 1);
    std::string text;
    for (size_t i = 0; i < opts.size(); i++) {
      size_t len = rng() % 9 == 0 ? 0 : rng() % 12;
      if (rng() % 200 == 0) len = 250 + rng() % 10;
      for (size_t j = 0; j < len; j++) {
        unsigned r = rng() % 400;
        opts[i] += r == 0 ? '\n' : r == 1 ? '\r' : common[r % common.size()];
      }
      text += (i ? "\t" : "") + opts[i];
    }
    if (rng() % 4 == 0) text += "\t";
    bool ok = true;
    for (auto &o : opts) ok = ok && carried(o);
    CmdList l;
    newlist(&l);
    CmdNode *k = newcmd(&l, "a");
    std::string err;
    {
      CaptureErr cap;
      writeopts(&l, k, text.c_str());
      err = cap.text();
    }
    ASSERT_NE(k->optfile, nullptr);
    if (!ok) {
      EXPECT_EQ(err, msg("Error writing responce file")) << text;
      reported++;
    } else {
      EXPECT_EQ(err, "") << text;
      std::vector<std::string> want, got;
      for (auto &o : opts)
        if (!o.empty()) want.push_back(o);
      Stream *f = sopen(k->optfile, "rb");
      ASSERT_NE(f, nullptr);
      char word[MAXWORD + 1];
      for (int n; (n = readword(f, word)) >= 0;)
        if (n > 0) got.emplace_back(word, (size_t)n);
      sclose(f);
      EXPECT_EQ(got, want) << text;
    }
    freecmds(&l);
  }
  EXPECT_GT(reported, 100) << "the generator makes options that cannot be carried";
  EXPECT_LT(reported, 2000) << "and many that can";
}

}  // namespace
