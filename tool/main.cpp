// qtap: copies the named files, or standard input after a prompt, to
// standard output.
#include "platform.h"
#include "qtap.h"
#include "tool.h"

// A file that is the output itself is not copied: it would feed on itself.
static int isoutput(Stream *in, const char *name) {
  if (!ssame(in, outstream)) return 0;
  sprint(errstream, "%s: Input file '%s' is the output file\n", progname, name);
  return 1;
}

int appmain(int argc, char **argv) {
  argv = expandargs(&argc, argv);
  int status = 0;
  int failed = 0;
  if (argc >= 2) {
    for (int i = 1; i < argc && !failed; i++) {
      Stream *f = sopen(argv[i], "rb");
      if (!f) continue;
      if (isoutput(f, argv[i]))
        status = 1;
      else
        failed = scopy(f, outstream) < 0;
      sclose(f);
    }
  } else {
    sprint(errstream, "\nEnter:\n");
    if (isoutput(instream, "-"))
      status = 1;
    else
      failed = scopy(instream, outstream) < 0;
  }
  if (failed || sflush(outstream) < 0) {
    sprint(errstream, "%s: Cannot write standard output\n", progname);
    return 1;
  }
  return status;
}
