// The extender's start-up in real mode or virtual 8086 mode, after the CPU
// checks and before the first switch to protected mode: the descriptor
// table and the images of GDTR and IDTR, and in virtual 8086 mode the
// interface of a VCPI server (its entry point and descriptors, the page
// tables, the structure of the switch). Compiled as 16-bit code (the
// image's offsets are the same for both kinds of code); it calls nothing of
// the 32-bit code, and reaches only the image's own data and DOS. Start-up
// only: x.ld lays the transfer buffer over this file's code and constants,
// so nothing here runs or is read after the first switch.
#include "desc.h"
#include "le.h"
#include "mach.h"

extern "C" u32 hostentry;  // the DPMI host's switch entry (dpmic.S)
extern "C" u16 hostpriv;   // and the segment of its private data

namespace {

// The base and limit of a descriptor table in the 6 bytes that LGDT and
// LIDT take.
void tablereg(u8 *r, const u8 *table, u32 bytes) {
  wr16(r, bytes - 1);
  wr32(r + 2, xbase + reinterpret_cast<u32>(table));
}

// The registers of an INT 67h call, in and out.
struct Regs {
  u32 eax, ebx, ecx, edx, esi, edi;
  u16 es;
};

u16 es67;  // ES of the call: static, as the stack moves while ES is pushed

// INT 67h: the EMS driver, and the VCPI server in it. Gives AH.
u8 int67(Regs *r) {
  es67 = r->es;
  asm volatile("pushw %%es\n\tmovw %6, %%es\n\tint $0x67\n\tmovw %%es, %6\n\tpopw %%es"
               : "+a"(r->eax), "+b"(r->ebx), "+c"(r->ecx), "+d"(r->edx), "+S"(r->esi), "+D"(r->edi),
                 "+m"(es67)
               :
               : "memory", "cc");
  r->es = es67;
  return (u8)(r->eax >> 8);
}

void pokel(u16 seg, u16 off, u32 v) {
  asm volatile("pushw %%fs\n\tmovw %0, %%fs\n\tmovl %2, %%fs:(%1)\n\tpopw %%fs"
               :
               : "r"(seg), "r"((u32)off), "r"(v)
               : "memory");
}

// Writes the message on standard error and ends with the status of a CPU
// mode the extender cannot use (start.S).
[[noreturn]] void refuse(const char *msg, const char *end) {
  asm volatile("jmp refuse" : : "d"(msg), "c"(end - msg));
  __builtin_unreachable();
}

const char NOVCPI[] = "dos4gw.exe: the CPU is in virtual 8086 mode\r\n";

// The server failed a call: the refusal of start.S.
[[noreturn]] void failed() {
  asm volatile("jmp vcpifailed");
  __builtin_unreachable();
}

// INT 21h with AX = ax, BX = bx and DX = dx (DS:DX a name); gives AX and
// DX in *dxout, or -1 when the carry flag is set.
long dos(u16 ax, u16 bx, u32 dx, u32 *dxout = nullptr) {
  u32 a = ax, d = dx;
  u8 e;
  asm volatile("int $0x21\n\tsetc %1" : "+a"(a), "=qm"(e), "+d"(d) : "b"(bx) : "ecx", "memory", "cc");
  if (dxout) *dxout = d;
  return e ? -1 : (long)(a & 0xFFFF);
}

u16 es2f;  // ES of INT 2Fh: static, as for INT 67h

// A DPMI host answers INT 2Fh function 1687h (AX = 0) and runs 32-bit
// clients (BX bit 0): gives 1, with its switch entry and the private data
// it asks for in a DOS block of the extender's (freed with it; none when
// DOS has no room, which the switch then refuses).
int dpmihost() {
  u32 a = 0x1687, b = 0, si = 0, di = 0;
  asm volatile("pushw %%es\n\tint $0x2F\n\tmovw %%es, %4\n\tpopw %%es"
               : "+a"(a), "+b"(b), "+S"(si), "+D"(di), "=m"(es2f)
               :
               : "ecx", "edx", "memory", "cc");
  if ((a & 0xFFFF) || !(b & 1)) return 0;
  hostentry = (u32)es2f << 16 | (di & 0xFFFF);
  if (si & 0xFFFF) {
    long seg = dos(0x4800, (u16)si, 0);
    hostpriv = seg < 0 ? 0 : (u16)seg;
  }
  xmode = XDPMI;
  return 1;
}

// An EMS driver is there: the device EMMXXXX0 opens, as a character
// device that is ready. (The device header that INT 67h leads to would say
// the same, but a program that hooked INT 67h hides it.)
int emspresent() {
  long h = dos(0x3D00, 0, reinterpret_cast<u32>("EMMXXXX0"));
  if (h < 0) return 0;
  u32 info = 0;
  long got = dos(0x4400, (u16)h, 0, &info), ready = dos(0x4407, (u16)h, 0);
  dos(0x3E00, (u16)h, 0);
  return got >= 0 && (info & 0x80) && (ready & 0xFF) == 0xFF;
}

// The physical address of the page of conventional memory at lin (VCPI
// function DE06h), or 1 when the server does not give it.
u32 physical(u32 lin) {
  Regs r = {0xDE06, 0, lin >> 12, 0, 0, 0, 0};
  return int67(&r) ? 1 : r.edx & ~0xFFFu;
}

// In virtual 8086 mode: the server's interface, or the refusal. Its page
// directory and first page table take the upper 8 KiB of the transfer
// buffer, page-aligned, until protected mode moves them to pages of the
// server's (vcpistart): the directory maps the first 4 MiB through that
// table, which holds the server's entries for the first megabyte, and
// itself through its last entry, so that protected mode sees every page
// table at FFC00000h.
void vcpiboot() {
  Regs r = {0xDE00, 0, 0, 0, 0, 0, 0};
  if (!emspresent() || int67(&r) != 0) {
    refuse(NOVCPI, NOVCPI + sizeof NOVCPI - 1);
  }
  r = {0xDE0A, 0, 0, 0, 0, 0, 0};
  if (int67(&r) != 0) failed();
  picmaster = (u8)r.ebx;
  picslave = (u8)r.ecx;
  u16 pd = (u16)((xferseg + (XFER - 8192) / 16) & ~0xFFu), pt = (u16)(pd + 0x100);
  for (u16 off = 0; off < 4096; off += 4) {
    pokel(pd, off, 0);
    pokel(pt, off, 0);
  }
  r = {0xDE01, 0, 0, 0, reinterpret_cast<u32>(gdt + SVCPI), 0, pt};
  if (int67(&r) != 0) failed();
  wr32(vcpientry, r.ebx);
  wr16(vcpientry + 4, SVCPI);
  u32 pdphys = physical((u32)pd << 4), ptphys = physical((u32)pt << 4);
  if ((pdphys | ptphys) & 1) failed();
  pokel(pd, 0, ptphys | 7);
  pokel(pd, 4092, pdphys | 3);
  pagedir = (u32)pd << 4;
  wr32(vcpisw + VSWCR3, pdphys);
  wr32(vcpisw + VSWGDTR, xbase + reinterpret_cast<u32>(gdtr));
  wr32(vcpisw + VSWIDTR, xbase + reinterpret_cast<u32>(pmidtr));
  wr16(vcpisw + VSWLDTR, 0);
  wr16(vcpisw + VSWTR, STSS);
  wr32(vcpisw + VSWEIP, imgoff(pmstart));
  wr16(vcpisw + VSWCS, SXCODE);
  vcpiswlin = xbase + reinterpret_cast<u32>(vcpisw);
  xmode = XVCPI;
}

}  // namespace

extern "C" void boot16() {
  xbase = (u32)xseg << 4;
  setdesc(gdt + SFLATCODE, 0, 0xFFFFF, DCODE, DPAGES);
  setdesc(gdt + SFLATDATA, 0, 0xFFFFF, DDATA, DPAGES);
  setdesc(gdt + SXCODE, xbase, 0xFFFFF, DCODE, DPAGES);
  setdesc(gdt + SXDATA, xbase, 0xFFFFF, DDATA, DPAGES);
  setdesc(gdt + SCODE16, xbase, 0xFFFF, DCODE, D16);
  setdesc(gdt + SDATA16, xbase, 0xFFFF, DDATA, D16);
  setdesc(gdt + SPSP, (u32)pspseg << 4, 0xFF, DDATA, D32);
  for (u32 i = 0; i < NTSS; i++)
    setdesc(gdt + STSS + 8 * i, xbase + reinterpret_cast<u32>(tss) + i * TSSSIZE, TSSSIZE - 1, DTSS, D16);
  tablereg(gdtr, gdt, NGDT * 8);
  tablereg(pmidtr, idt, 256 * 8);
  // The interrupt controllers as the BIOS sets them, unless a server says.
  picmaster = 0x08;
  picslave = 0x70;
  if (dpmihost()) return;
  u16 msw;
  asm volatile("smsw %0" : "=r"(msw));
  if (msw & 1) vcpiboot();
}
