// XCODES PROG: starts PROG (a program that ends with the exit code its
// first argument gives) with each code from 0 to 255, once with the short
// tail " N" and once with a tail so long that the launcher takes its
// response-file way, and checks the exit code each time. Writes CODES.TXT:
// a line for each of the first 20 starts that gave another code, then "runs=R wrong=W".
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

// Words enough to take any tail with a path of PROG's past 126 characters.
const char pad[] = " pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890"
                   " pad4567890 pad4567890 pad4567890 pad4567890";

}  // namespace

int appmain(int argc, char **argv) {
  if (argc < 2) return 1;
  Rec rec = {};
  unsigned runs = 0, wrong = 0;
  for (unsigned way = 0; way < 2; way++)
    for (unsigned n = 0; n < 256; n++) {
      char tail[128];
      unsigned len = 0;
      char digits[4];
      unsigned k = 0, v = n;
      do digits[k++] = (char)('0' + v % 10);
      while ((v /= 10) != 0);
      tail[1 + len++] = ' ';
      while (k) tail[1 + len++] = digits[--k];
      if (way)
        for (const char *p = pad; *p; p++) tail[1 + len++] = *p;
      tail[0] = (char)len;
      tail[1 + len] = '\r';
      Execblk b = {0, (u16)(u32)tail, myseg(), 0x5C, pspseg, 0x6C, pspseg};
      int e = dosexec(0x4B00, argv[1], &b);
      int code = e ? -1 : dexitcode();
      runs++;
      if (code != (int)n && ++wrong <= 20) {
        puts(&rec, way ? "response-file way " : "direct way ");
        putdec(&rec, n);
        puts(&rec, e ? ": exec error " : ": exit code ");
        putdec(&rec, e ? (unsigned)e : (unsigned)code);
        puts(&rec, "\r\n");
      }
    }
  puts(&rec, "runs=");
  putdec(&rec, runs);
  puts(&rec, " wrong=");
  putdec(&rec, wrong);
  puts(&rec, "\r\n");
  save(&rec, "CODES.TXT");
  return 0;
}
