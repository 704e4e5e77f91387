// Test helper: lists its open descriptors on standard error ("fds 0 1 2"),
// then copies standard input to standard output.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

int main() {
  std::vector<int> fds;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return 2;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != dirfd(d)) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());
  char line[1024];
  size_t n = (size_t)snprintf(line, sizeof line, "fds");
  for (int fd : fds) n += (size_t)snprintf(line + n, sizeof line - n, " %d", fd);
  n += (size_t)snprintf(line + n, sizeof line - n, "\n");
  if (write(2, line, n) < 0) return 2;
  char buf[4096];
  ssize_t k;
  while ((k = read(0, buf, sizeof buf)) > 0)
    if (write(1, buf, (size_t)k) != k) return 2;
  return 0;
}
