// XFAULT [KIND]: takes memory of every kind the extender gives (a block of
// extended memory, a block of conventional memory, an open file), then
// ends in the way KIND names:
//   gp     a general protection fault (a bad selector loaded into DS); also
//          without a KIND, as the runner starts it
//   ud     an invalid opcode
//   de     a divide error
//   bp     a breakpoint (INT 3)
//   ss     a stack fault: a not-present segment loaded into SS
//   stk16  a general protection fault on a 16-bit stack segment of its own,
//          after a timer tick taken on it
//   df     INT 8, which the extender takes for a double fault: the task
//          that the CPU's double fault reaches
//   int12  INT 0Ch, the same for the stack fault's task
//   ctrlc  Ctrl-C: the real-mode INT 23h called through INT 31h 0300h
//   crit   a critical error: the real-mode INT 24h called the same way
//   int20  INT 20h, DOS's oldest end
//   dos00  INT 21h function 00h, the next one
//   tsr    INT 21h function 31h, staying resident, with exit code 9
//   int27  INT 27h, staying resident the old way
// The faulting instructions carry global labels, xfault_KIND, for the test
// to find their link addresses in the ELF.
#include "xtest.h"

using namespace xtest;

namespace {

// A 16-bit stack segment of 4 KiB of conventional memory.
u16 stack16() {
  Regs r;
  i31(&r, 0x0100, 0x100);
  return (u16)r.edx;
}

// A selector whose descriptor, a writable data segment, says "not
// present": the program runs at privilege level 0 and edits the GDT.
u16 absent() {
  Regs r;
  i31(&r, 0x0002, 0x1000);
  u16 sel = (u16)r.eax;
  u8 gdtr[6];
  asm volatile("sgdt %0" : "=m"(gdtr));
  u32 base = gdtr[2] | gdtr[3] << 8 | gdtr[4] << 16 | (u32)gdtr[5] << 24;
  asm("" : "+r"(base));
  reinterpret_cast<volatile u8 *>(base)[(sel & ~7) + 5] &= 0x7F;
  return sel;
}

void take() {
  Regs r;
  if (i31(&r, 0x0501, 4, 0) == 0) memset(reinterpret_cast<void *>((r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF)), 0xEE, 4 << 16);
  i31(&r, 0x0100, 0x100);
  i21(&r, 0x3C00, 0, 0x20, flat("FAULT.TMP"));
  i21(&r, 0x4000, r.eax & 0xFFFF, 5, flat("taken"));
}

// Real-mode interrupt n through INT 31h 0300h.
void simulate(int n) {
  u8 m[50] = {};
  Regs r;
  i31(&r, 0x0300, (u32)n, 0, 0, 0, flat(m));
}

}  // namespace

int appmain(int argc, char **argv) {
  take();
  const char *k = argc < 2 ? "gp" : argv[1];
  if (!strcmp(k, "gp"))
    asm volatile(".globl xfault_gp\n\tmovw $0x1234, %%ax\nxfault_gp:\n\tmovw %%ax, %%ds" : : : "eax");
  else if (!strcmp(k, "ud"))
    asm volatile(".globl xfault_ud\nxfault_ud:\n\tud2");
  else if (!strcmp(k, "de")) {
    u32 a = 1, d = 0;
    asm volatile(".globl xfault_de\n\txorl %%ecx, %%ecx\nxfault_de:\n\tdivl %%ecx" : "+a"(a), "+d"(d) : : "ecx");
  }
  else if (!strcmp(k, "bp"))
    asm volatile(".globl xfault_bp\nxfault_bp:\n\tint3");
  else if (!strcmp(k, "ss"))
    asm volatile(".globl xfault_ss\nxfault_ss:\n\tmovw %0, %%ss" : : "r"(absent()));
  else if (!strcmp(k, "stk16"))
    asm volatile("movw %0, %%ss\n\tmovl $0xFF0, %%esp\n\tmovl 0x46C, %%ecx\n"
                 "1:\tcmpl 0x46C, %%ecx\n\tje 1b\n"
                 "\tmovw $0x1234, %%ax\n\t.globl xfault_stk16\nxfault_stk16:\n\tmovw %%ax, %%ds"
                 :
                 : "r"(stack16())
                 : "eax", "ecx");
  else if (!strcmp(k, "df"))
    asm volatile(".globl xfault_df\nxfault_df:\n\tint $8");
  else if (!strcmp(k, "int12"))
    asm volatile(".globl xfault_int12\nxfault_int12:\n\tint $12");
  else if (!strcmp(k, "ctrlc"))
    simulate(0x23);
  else if (!strcmp(k, "crit"))
    simulate(0x24);
  else if (!strcmp(k, "int20"))
    asm volatile("int $0x20");
  else if (!strcmp(k, "dos00"))
    asm volatile("int $0x21" : : "a"(0x0000));
  else if (!strcmp(k, "tsr"))
    asm volatile("int $0x21" : : "a"(0x3109), "d"(0x100));
  else if (!strcmp(k, "int27"))
    asm volatile("int $0x27" : : "d"(0x100));
  return 2;
}
