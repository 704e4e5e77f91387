// TIMEIT N OUT PROGRAM [ARGUMENT...]: runs PROGRAM N times with the rest of
// the command tail, each time with standard output on the new file OUT
// (NUL for none) and, when the variable STDIN names a file, standard input
// on that file opened anew; then writes one line on standard output:
//   runs=N ms=T status=S
// T the total of the runs in milliseconds by the BIOS clock (0040:006C,
// 18.2 ticks a second, so a total over a second or two is what to compare),
// S the last run's exit code, or "exec error E".
#include "../../platform/pcore.h"
#include "../../tests/dos/dostest.h"

using namespace dos;
using namespace dostest;

namespace {

u32 ticks() { return (u32)peekw(0x40, 0x6C) | (u32)peekw(0x40, 0x6E) << 16; }

int blank(char c) { return c == ' ' || c == '\t'; }

// The next word of the tail at i into w; gives the offset after it.
unsigned word(const char *tail, unsigned i, unsigned len, char *w) {
  while (i < len && blank(tail[i])) i++;
  unsigned n = 0;
  for (; i < len && !blank(tail[i]); i++)
    if (n < 127) w[n++] = tail[i];
  w[n] = 0;
  return i;
}

}  // namespace

int appmain(int, char **) {
  static Rec out;
  static char tail[130], count[128], outname[128], prog[128], in[128];
  unsigned len = peekb(pspseg, 0x80);
  if (len > 127) len = 127;
  for (unsigned i = 0; i < len; i++) tail[i] = (char)peekb(pspseg, (u16)(0x81 + i));
  unsigned i = word(tail, 0, len, count);
  i = word(tail, i, len, outname);
  i = word(tail, i, len, prog);
  // The rest of the tail is the program's, with its leading blank.
  static char rest[130];
  unsigned n = 0;
  for (unsigned j = i; j < len; j++) rest[1 + n++] = tail[j];
  rest[0] = (char)n;
  rest[1 + n] = '\r';
  unsigned runs = 0;
  for (const char *p = count; *p >= '0' && *p <= '9'; p++) runs = runs * 10 + (unsigned)(*p - '0');
  int hasin = envget("STDIN", in, sizeof in) == 0;

  int saved1 = -1, saved0 = -1;
  {
    Regs r = {0x4500, 1, 0, 0, 0, 0, 0};
    if (intdos(&r) == 0) saved1 = r.ax;
    r = {0x4500, 0, 0, 0, 0, 0, 0};
    if (intdos(&r) == 0) saved0 = r.ax;
  }
  u8 fcb1[37] = {}, fcb2[37] = {};
  u16 seg = myseg();
  parsefcbs(seg, (u16)(u32)rest, seg, (u16)(u32)fcb1, (u16)(u32)fcb2);
  Execblk b = {0, (u16)(u32)rest, seg, (u16)(u32)fcb1, seg, (u16)(u32)fcb2, seg};
  int err = 0, code = 0;
  u32 total = 0;
  for (unsigned k = 0; k < runs && !err; k++) {
    int h = dcreate(outname);
    if (h >= 0) {
      ddup2(h, 1);
      dclose(h);
    }
    if (hasin && (h = dopen(in, 0)) >= 0) {
      ddup2(h, 0);
      dclose(h);
    }
    u32 t0 = ticks();
    err = dosexec(0x4B00, prog, &b);
    u32 t1 = ticks();
    total += t1 - t0;
    if (!err) code = dexitcode();
    if (saved1 >= 0) ddup2(saved1, 1);
    if (saved0 >= 0) ddup2(saved0, 0);
  }
  puts(&out, "runs=");
  putdec(&out, runs);
  puts(&out, " ms=");
  putdec(&out, (unsigned)(total * 10000 / 182));
  if (err) {
    puts(&out, " status=exec error ");
    putdec(&out, (unsigned)err);
  } else {
    puts(&out, " status=");
    putdec(&out, (unsigned)code);
  }
  puts(&out, "\r\n");
  dwrite(1, out.buf, out.n);
  return 0;
}
