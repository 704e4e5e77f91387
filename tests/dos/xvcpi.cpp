// XVCPI fail FN PROG [ARGS...]: starts PROG with ARGS as its command tail
// while the VCPI server fails function FN (hex: DE00 to DE0C) as it is
// called through INT 67h, with AH = 8Fh; then puts INT 67h back.
// XVCPI leave N PROG [ARGS...]: takes all but N of the server's free pages
// while PROG runs, then gives them back.
// Ends with PROG's exit code (255 and "exec error E" on standard error
// when DOS could not start it, 254 when the server is not there).
#include "../../platform/pcore.h"
#include "dostest.h"

using namespace dos;
using namespace dostest;

namespace {

constexpr unsigned MAXPAGES = 8192;  // pages it can hold: 32 MiB

u32 held[MAXPAGES];

u32 hexarg(const char *p) {
  u32 v = 0;
  for (; *p; p++) v = v << 4 | (u32)(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
  return v;
}

// INT 67h with AX = ax and EDX = *edx; gives AH and EDX in *edx.
u8 int67(u16 ax, u32 *edx) {
  u32 a = ax, d = *edx;
  asm volatile("int $0x67" : "+a"(a), "+d"(d) : : "ebx", "ecx", "memory", "cc");
  *edx = d;
  return (u8)(a >> 8);
}

}  // namespace

// The hook: the function in failax fails, every other goes on to the
// server.
extern "C" {
u16 failax;
u32 old67;
void hook67();
}
asm(R"(
	.pushsection .text
	.code16
	.globl hook67
hook67:
	cmpw %cs:failax, %ax
	je 1f
	ljmpw *%cs:old67
1:	movb $0x8F, %ah
	iretw
	.code16gcc
	.popsection
)");

int appmain(int argc, char **argv) {
  if (argc < 4) return 255;
  u32 seg = peekw(0, 0x67 * 4 + 2);
  if (seg == 0) return 254;
  int fail = argv[1][0] == 'f';
  u32 n = 0, keep = 0;
  if (fail) {
    failax = (u16)hexarg(argv[2]);
    old67 = (u32)peekw(0, 0x67 * 4 + 2) << 16 | peekw(0, 0x67 * 4);
    asm volatile("cli");
    pokew(0, 0x67 * 4, (u16)(u32)&hook67);
    pokew(0, 0x67 * 4 + 2, myseg());
    asm volatile("sti");
  } else {
    for (const char *p = argv[2]; *p >= '0' && *p <= '9'; p++) keep = keep * 10 + (u32)(*p - '0');
    u32 free = 0;
    if (int67(0xDE03, &free) != 0) return 254;
    while (n < MAXPAGES && n + keep < free && int67(0xDE04, &held[n]) == 0) n++;
  }
  int code = runrest(argv[3], argc, argv, 4);
  if (fail) {
    asm volatile("cli");
    pokew(0, 0x67 * 4, (u16)old67);
    pokew(0, 0x67 * 4 + 2, (u16)(old67 >> 16));
    asm volatile("sti");
  }
  while (n > 0) int67(0xDE05, &held[--n]);
  return code;
}
