// Fixtures shared by the runner's unit tests.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdrun.h"
#include "platform.h"
#include "testutil.h"

// Names in the current directory, sorted, without "." and "..".
inline std::vector<std::string> listdir() {
  std::vector<std::string> names;
  DIR *d = opendir(".");
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The dump of a list, written through a file outside the current directory.
inline std::string dumptext(const CmdList *l) {
  char tmpl[] = "/tmp/qtapdump.XXXXXX";
  close(mkstemp(tmpl));
  Stream *s = sopen(tmpl, "wb");
  if (!s) return "(no stream)";
  dumpcmds(l, s);
  sclose(s);
  std::string text = readfile(tmpl);
  unlink(tmpl);
  return text;
}

// "DAZoro: msg" as the runner writes it on standard error.
inline std::string msg(const std::string &text) { return "DAZoro: " + text + "\r\n"; }
