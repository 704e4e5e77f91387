// NOFPU: clears the coprocessor bit (bit 1) of the BIOS equipment word at
// 0040:0010, which INT 11h reports, for the rest of the session; "NOFPU ON"
// sets it again.
#include "../../platform/pcore.h"
#include "../../platform/dos16/dos.h"

using namespace dos;

int appmain(int argc, char **argv) {
  u16 w = peekw(0x40, 0x10);
  int on = argc > 1 && argv[1][0] == 'O' && argv[1][1] == 'N';
  pokew(0x40, 0x10, on ? (u16)(w | 2) : (u16)(w & ~2));
  return 0;
}
