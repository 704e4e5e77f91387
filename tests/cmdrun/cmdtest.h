// Fixtures shared by the runner's unit tests.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdrun.h"
#include "platform.h"
#include "testutil.h"

// The dump of a list, written through a file outside the current directory.
inline std::string dumptext(const CmdList *l) {
  std::string file = maketempfile("qtapdump");
  Stream *s = sopen(file.c_str(), "wb");
  if (!s) return "(no stream)";
  dumpcmds(l, s);
  sclose(s);
  std::string text = readfile(file);
  unlink(file.c_str());
  return text;
}

#if !defined(_WIN32)
#include <sys/resource.h>

// In a test's child before it starts the runner: a soft limit of 1 GiB on
// a file's size, so that a copy that never ends fails there in place of
// filling the disk.
inline void limitfiles() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > (1u << 30))) {
    lim.rlim_cur = 1u << 30;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
}
#endif

// "DAZoro: msg" as the runner writes it on standard error.
inline std::string msg(const std::string &text) { return "DAZoro: " + text + "\r\n"; }

// Writes an executable shell script.
inline void writescript(const std::string &path, const std::string &body) {
  writefile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// The test's own programs, in directory bin:
//   a, b, c  print their name and arguments, then what they read between
//            brackets: "a @.\#0000001.tmp[input]" and a line end;
//   cc       prints "cc ARG:" and the bytes of the option file it is given;
//   x3       exits with status 3;
//   slow     writes its process id into "../started", then sleeps for ten
//            seconds unless it is ended first.
inline void makebin(const std::string &bin) {
  makedir(bin);
  const char *show =
      "printf '%s' \"${0##*/}\"\n"
      "for a in \"$@\"; do printf ' %s' \"$a\"; done\n"
      "printf '['; cat; printf ']\\n'\n";
  for (const char *n : {"a", "b", "c"}) writescript(bin + "/" + n, show);
  writescript(bin + "/cc", "printf 'cc %s:' \"$1\"; cat \"${1#@}\"; echo\n");
  writescript(bin + "/x3", "exit 3\n");
  writescript(bin + "/slow",
              "echo $$ > ../started.new && mv ../started.new ../started\nexec sleep 10\n");
}
