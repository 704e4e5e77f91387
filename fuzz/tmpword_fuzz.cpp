// Splits the input at NUL bytes into arguments, writes them as the launcher
// writes "DidAzi.tmp", and reads the file back with the program's reader:
// every non-empty argument must come back unchanged and in order, and an
// argument may be refused only when the format cannot carry it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform.h"
#include "launcher.h"
#include "tool.h"

// The format cannot carry a line end, more than MAXARG bytes, nor a word
// with both quotes that needs quoting (a blank or tab, or a quote first).
static int uncarriable(const std::string &a, int err) {
  bool both = a.find('\'') != a.npos && a.find('"') != a.npos;
  bool quoted = a.find_first_of(" \t") != a.npos || a[0] == '\'' || a[0] == '"';
  if (err == PE2BIG) return a.size() > MAXARG;
  return err == PEINVAL && a.size() <= MAXARG &&
         (a.find_first_of("\r\n") != a.npos || (both && quoted));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  args.push_back(cur);

  std::string file;
  std::vector<std::string> want;
  for (const std::string &a : args) {
    char word[WORDBUF];
    int n = tmpword(a.c_str(), word);
    if (n < 0) {
      if (!uncarriable(a, -n)) abort();
      continue;
    }
    if (a.size() > MAXARG || (unsigned)n > WORDBUF || word[n - 1] != ' ') abort();
    file.append(word, (size_t)n);
    if (!a.empty()) want.push_back(a);
  }

  Stream *f = sopen("DidAzi.tmp", "wb");
  if (!f || swrite(f, file.data(), file.size()) < 0 || sclose(f) < 0) abort();
  f = sopen("DidAzi.tmp", "rb");
  if (!f) abort();
  char buf[MAXWORD + 1];
  size_t k = 0;
  int len;
  while ((len = readword(f, buf)) >= 0) {
    if (len == 0) continue;
    if (k >= want.size() || want[k] != std::string(buf, (size_t)len)) abort();
    k++;
  }
  sclose(f);
  premove("DidAzi.tmp");
  if (k != want.size()) abort();
  return 0;
}
