// Fixtures shared by the unit tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// A fresh temporary directory that is the current directory for the life
// of the object, removed with everything in it afterwards.
struct TempDir {
  std::string path;
  std::string old;
  TempDir() {
    char tmpl[] = "/tmp/qtaptest.XXXXXX";
    path = mkdtemp(tmpl);
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    if (chdir(path.c_str()) != 0) abort();
  }
  ~TempDir() {
    if (chdir(old.c_str()) != 0) abort();
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) abort();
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
struct CaptureErr {
  int saved;
  std::string file;
  CaptureErr() {
    char tmpl[] = "/tmp/qtaperr.XXXXXX";
    int fd = mkstemp(tmpl);
    file = tmpl;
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
