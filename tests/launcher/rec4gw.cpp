// A recording extender for the launcher's unit tests on Windows, as
// dos4gw.exe.in is on the host: writes the arguments after the program's
// path into "started", one a line, and ends with 42.
#include "platform.h"

int appmain(int argc, char **argv) {
  Stream *f = sopen("started", "wb");
  if (!f) return 1;
  for (int i = 2; i < argc; i++) sprint(f, "%s\n", argv[i]);
  return sclose(f) == 0 ? 42 : 1;
}
