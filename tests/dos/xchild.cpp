// XCHILD: a real-mode program for an extended program to start. Writes
// CHILD.TXT in the current directory:
//   tail=[...]       its command tail's bytes
//   fcb1=[...]       the drive and the 11 name bytes of the two FCBs in its
//   fcb2=[...]       PSP, the drive as a digit
//   xv=[...]         the environment variable XV, or "xv=unset"
// and ends with the exit code in the variable XCODE (0 when unset).
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

void putfcb(Rec *r, const char *name, u16 off) {
  char c = (char)('0' + peekb(pspseg, off));
  puts(r, name);
  putn(r, &c, 1);
  for (u16 i = 1; i < 12; i++) {
    c = (char)peekb(pspseg, (u16)(off + i));
    putn(r, &c, 1);
  }
  puts(r, "]\r\n");
}

}  // namespace

int appmain(int, char **) {
  Rec r = {};
  unsigned len = peekb(pspseg, 0x80);
  if (len > 127) len = 127;
  puts(&r, "tail=[");
  for (unsigned i = 0; i < len; i++) {
    char c = (char)peekb(pspseg, (u16)(0x81 + i));
    putn(&r, &c, 1);
  }
  puts(&r, "]\r\n");
  putfcb(&r, "fcb1=[", 0x5C);
  putfcb(&r, "fcb2=[", 0x6C);
  char v[64];
  if (envget("XV", v, sizeof v) == 0) {
    puts(&r, "xv=[");
    puts(&r, v);
    puts(&r, "]\r\n");
  } else {
    puts(&r, "xv=unset\r\n");
  }
  save(&r, "CHILD.TXT");
  unsigned code = 0;
  if (envget("XCODE", v, sizeof v) == 0)
    for (char *p = v; *p >= '0' && *p <= '9'; p++) code = code * 10 + (unsigned)(*p - '0');
  return (int)code;
}
