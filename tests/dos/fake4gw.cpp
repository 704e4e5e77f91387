// The stand-in for the extender in the DOS tests, built as "dos4gw.exe".
// It writes REC.TXT in the current directory:
//   tag=XTAG0                    which copy ran (tests patch the tag)
//   tail=[...]                   the command tail's bytes; " nocr" after it
//                                when no CR follows them
//   file=[...]                   the bytes of the file named by the first
//                                argument that begins with '@', if any
//   mod=[...]                    16 bytes at the offset that the doubleword
//                                at 0x3C of the first argument's file holds,
//                                when that is not 0
//   big=ok                       when the variable BIG is set: the image
//                                was padded to 192K by the tests, with a
//                                relocated word at 64K (0x1234 plus the load
//                                segment) and bytes k % 251 after it
// and MEM.TXT: "psp=XXXX free=XXXX", its PSP segment and the largest free
// block after its start-up gave back what it does not need. It ends with
// the exit code in the environment variable XCODE (0 when unset).
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

volatile const char tag[] = "XTAG0";

char tail[128];
Rec rec, mem;

int blank(char c) { return c == ' ' || c == '\t'; }

// Copies the word of the tail that starts at i into name.
void word(unsigned i, unsigned len, char *name, unsigned size) {
  unsigned n = 0;
  for (; i < len && !blank(tail[i]) && n + 1 < size; i++) name[n++] = tail[i];
  name[n] = 0;
}

void putfile(const char *name) {
  char buf[1024];
  int h = dopen(name, 0);
  if (h < 0) {
    puts(&rec, "file=none\r\n");
    return;
  }
  int n = dread(h, buf, sizeof buf);
  dclose(h);
  puts(&rec, "file=[");
  putn(&rec, buf, n > 0 ? (unsigned)n : 0);
  puts(&rec, "]\r\n");
}

void putmodule(const char *name) {
  unsigned char hdr[64];
  int h = dopen(name, 0);
  if (h < 0) return;
  if (dread(h, hdr, sizeof hdr) == (int)sizeof hdr) {
    u32 off = hdr[0x3C] | (u32)hdr[0x3D] << 8 | (u32)hdr[0x3E] << 16 | (u32)hdr[0x3F] << 24;
    char buf[16];
    int n;
    if (off && dseek(h, off) == 0 && (n = dread(h, buf, sizeof buf)) > 0) {
      puts(&rec, "mod=[");
      putn(&rec, buf, (unsigned)n);
      puts(&rec, "]\r\n");
    }
  }
  dclose(h);
}

// The padding of a big copy, checked in memory: that DOS or the launcher
// loaded, relocated and moved all of it. Its memory lies past the block
// that the start-up kept, untouched since.
void putbig() {
  u16 base = (u16)(myseg() + 0x1000);
  u16 w = peekw(base, 0);
  if (w != (u16)(0x1234 + myseg())) {
    puts(&rec, "big=bad reloc ");
    puthex(&rec, w);
    puts(&rec, "\r\n");
    return;
  }
  for (u32 k = 2; k < 0x20000; k++)
    if (peekb((u16)(base + (k >> 4)), (u16)(k & 15)) != k % 251) {
      puts(&rec, "big=bad at ");
      puthex(&rec, (unsigned)(k >> 4));
      puts(&rec, "\r\n");
      return;
    }
  puts(&rec, "big=ok\r\n");
}

}  // namespace

int appmain(int, char **) {
  unsigned len = peekb(pspseg, 0x80);
  if (len > 127) len = 127;
  for (unsigned i = 0; i < len; i++) tail[i] = (char)peekb(pspseg, (u16)(0x81 + i));

  puts(&rec, "tag=");
  for (unsigned i = 0; tag[i]; i++) {
    char c = tag[i];
    putn(&rec, &c, 1);
  }
  puts(&rec, "\r\ntail=[");
  putn(&rec, tail, len);
  puts(&rec, len < 127 && peekb(pspseg, (u16)(0x81 + len)) == '\r' ? "]\r\n" : "] nocr\r\n");

  char name[128];
  for (unsigned i = 0; i < len; i++)
    if (tail[i] == '@' && (i == 0 || blank(tail[i - 1]))) {
      word(i + 1, len, name, sizeof name);
      putfile(name);
      break;
    }
  unsigned i = 0;
  while (i < len && blank(tail[i])) i++;
  word(i, len, name, sizeof name);
  if (name[0]) putmodule(name);
  char big[4];
  if (envget("BIG", big, sizeof big) == 0) putbig();
  save(&rec, "REC.TXT");

  Regs r = {0x4800, 0xFFFF, 0, 0, 0, 0, 0};
  intdos(&r);
  puts(&mem, "psp=");
  puthex(&mem, pspseg);
  puts(&mem, " free=");
  puthex(&mem, r.bx);
  puts(&mem, "\r\n");
  save(&mem, "MEM.TXT");

  char code[8];
  unsigned v = 0;
  if (envget("XCODE", code, sizeof code) == 0)
    for (char *p = code; *p >= '0' && *p <= '9'; p++) v = v * 10 + (unsigned)(*p - '0');
  return (int)v;
}
