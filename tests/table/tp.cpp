// tp: the test program that the runner's table starts on both platforms,
// built for the host and for DOS from this one source. Its response-file
// arguments expanded as the package's tools do, it writes each argument in
// brackets on one line, then copies standard input when an argument is
// "-", and ends with the status N of an argument "exit=N" (else 0; N may
// be negative).
#include "platform.h"
#include "tool.h"

int appmain(int argc, char **argv) {
  argv = expandargs(&argc, argv);
  int status = 0, copy = 0;
  for (int i = 1; i < argc; i++) {
    sprint(outstream, "[%s]", argv[i]);
    const char *a = argv[i];
    if (a[0] == '-' && !a[1]) copy = 1;
    if (a[0] == 'e' && a[1] == 'x' && a[2] == 'i' && a[3] == 't' && a[4] == '=') {
      status = 0;
      for (const char *p = a + 5 + (a[5] == '-'); *p >= '0' && *p <= '9'; p++)
        status = status * 10 + (*p - '0');
      if (a[5] == '-') status = -status;
    }
  }
  sputc('\n', outstream);
  if (copy) scopy(instream, outstream);
  sflush(outstream);
  // The code as DOS keeps it; a negative one whole, where a platform keeps
  // more than 8 bits.
  return status < 0 ? status : status & 0xFF;
}
