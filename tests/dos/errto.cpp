// ERRTO: runs the program named by the environment variable RUN with this
// program's own command tail, unchanged, and with standard error on the new
// file ERR.TXT. Writes the program's exit code to RC.TXT as a decimal number
// and a line end ("exec error N" when DOS could not start it, then exit code
// 255), and ends with the same code. Both files go to the directory that
// the variable OUT names ("C:\X\"), by default the current one. When the
// variable STDIN names a file, the program's standard input is that file;
// STDOUT names a file created for its standard output, STDAPP one it
// appends to. Taking the program and the files from the environment leaves
// the whole command tail to the program under test.
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

char out[128];

// OUT followed by name.
const char *outfile(const char *name) {
  static char path[160];
  unsigned n = 0;
  for (const char *p = out; *p; p++) path[n++] = *p;
  for (const char *p = name; (path[n++] = *p) != 0; p++) {
  }
  return path;
}

}  // namespace

int appmain(int, char **) {
  static Rec rc;
  char run[128];
  if (envget("OUT", out, sizeof out) != 0) out[0] = 0;
  int code = 255;
  if (envget("RUN", run, sizeof run) != 0) {
    puts(&rc, "no RUN\r\n");
  } else {
    int h = dcreate(outfile("ERR.TXT"));
    if (h >= 0) {
      ddup2(h, 2);
      dclose(h);
    }
    static char name[128];
    if (envget("STDIN", name, sizeof name) == 0 && (h = dopen(name, 0)) >= 0) {
      ddup2(h, 0);
      dclose(h);
    }
    if (envget("STDOUT", name, sizeof name) == 0 && (h = dcreate(name)) >= 0) {
      ddup2(h, 1);
      dclose(h);
    }
    if (envget("STDAPP", name, sizeof name) == 0 && (h = dopen(name, 1)) >= 0) {
      Regs r = {0x4202, (u16)h, 0, 0, 0, 0, 0};
      intdos(&r);
      ddup2(h, 1);
      dclose(h);
    }
    Execblk b = {0, 0x80, pspseg, 0x5C, pspseg, 0x6C, pspseg};
    int e = dosexec(0x4B00, run, &b);
    if (e) {
      puts(&rc, "exec error ");
      putdec(&rc, (unsigned)e);
    } else {
      code = dexitcode();
      putdec(&rc, (unsigned)code);
    }
    puts(&rc, "\r\n");
  }
  save(&rc, outfile("RC.TXT"));
  return code;
}
