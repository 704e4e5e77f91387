// Fixtures shared by the unit tests.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include "wintest.h"
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// A fresh, empty directory STEM.XXXXXXXX in the system's temporary
// directory (TMPDIR, else /tmp), open to its owner alone. A directory that
// cannot be made ends the tests.
inline std::string maketempdir(const char *stem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) abort();
  std::random_device random;
  for (int i = 0; i < 100; i++) {
    char name[64];
    snprintf(name, sizeof name, "%s.%08x", stem, (unsigned)random());
    fs::path p = base / name;
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, ec);
      if (ec) abort();
      return p.string();
    }
    if (ec) abort();  // not a name that is taken: no directory can be made there
  }
  abort();
}

// A fresh, empty file STEM.XXXXXX in the system's temporary directory.
inline std::string maketempfile(const char *stem) {
  std::error_code ec;
  std::string name = (std::filesystem::temp_directory_path(ec) / stem).string() + ".XXXXXX";
#ifdef _WIN32
  // No mkstemp: a random name, created only where none exists.
  std::random_device random;
  for (int i = 0; i < 100 && !ec; i++) {
    char tail[16];
    snprintf(tail, sizeof tail, "%08x", (unsigned)random());
    std::string n = name.substr(0, name.size() - 6) + tail;
    int fd = open(n.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd >= 0) {
      close(fd);
      return n;
    }
  }
  abort();
#else
  int fd = ec ? -1 : mkstemp(&name[0]);
  if (fd < 0) abort();
  close(fd);
  return name;
#endif
}

// Makes a directory, open to everyone; gives 0 or -1.
inline int makedir(const std::string &name) {
#ifdef _WIN32
  return mkdir(name.c_str());
#else
  return mkdir(name.c_str(), 0777);
#endif
}

// Removes a directory and everything in it; a failure ends the tests, so
// that none leaves files behind unseen.
inline void removetree(const std::string &path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) abort();
}

// A fresh temporary directory that is the current directory for the life
// of the object, removed with everything in it afterwards.
struct TempDir {
  std::string path;
  std::string old;
  TempDir() {
    path = maketempdir("qtaptest");
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    if (chdir(path.c_str()) != 0) abort();
  }
  ~TempDir() {
    if (chdir(old.c_str()) != 0) abort();
    removetree(path);
  }
};

inline void writefile(const std::string &name, const std::string &bytes) {
  std::ofstream f(name, std::ios::binary);
  f << bytes;
}

inline std::string readfile(const std::string &name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Sends standard error (handle 2) to a file for the life of the object;
// text() gives what was written so far.
#ifdef _WIN32
// On Windows handle 2 is the process's standard error handle.
struct CaptureErr {
  void *saved;
  std::string file;
  CaptureErr() {
    file = maketempfile("qtaperr");
    void *w = wopenw(file.c_str());
    if (!w) abort();
    saved = wstdget(2);
    wstdset(2, w);
  }
  std::string text() const { return readfile(file); }
  ~CaptureErr() {
    wclose(wstdget(2));
    wstdset(2, saved);
    unlink(file.c_str());
  }
};
#else
struct CaptureErr {
  int saved;
  std::string file;
  CaptureErr() {
    file = maketempfile("qtaperr");
    int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) abort();
    saved = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  std::string text() const { return readfile(file); }
  ~CaptureErr() {
    dup2(saved, 2);
    close(saved);
    unlink(file.c_str());
  }
};
#endif

// The names in a directory (by default the current one), sorted; "(no
// directory)" when it cannot be read. On Windows the runner's scratch file
// ".\#0000001.tmp" is the file #0000001.tmp of the current directory: the
// listing gives it under the runner's name, so that one table of names
// serves both.
inline std::vector<std::string> listdir(const std::string &dir = ".") {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return {"(no directory)"};
  for (; it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
#ifdef _WIN32
    if (n[0] == '#') n = ".\\" + n;
#endif
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}
