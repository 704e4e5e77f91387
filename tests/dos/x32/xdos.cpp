// XDOS: every INT 21h function of the extender's interface, called with
// 32-bit registers and flat pointers, its main path and its error returns.
// Run in a directory C:\XDOS of its own with C:\T\XCHILD.EXE there; writes
// DOS.TXT, one line per observation, which the test script compares.
#include "xtest.h"

using namespace xtest;

namespace {

constexpr u32 BIG = 100000;  // bytes of the large read and write: several transfer buffers
u8 wbuf[BIG], rbuf[BIG + 16];
u8 dta[128];

Regs r;

u32 dxax() { return (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF); }

void dirs() {
  res("39 mkdir SUB", i21(&r, 0x3900, 0, 0, flat("SUB")));
  res("39 mkdir SUB again", i21(&r, 0x3900, 0, 0, flat("SUB")));
  res("3B chdir SUB", i21(&r, 0x3B00, 0, 0, flat("SUB")));
  char cwd[64];
  memset(cwd, '?', sizeof cwd);
  int e = i21(&r, 0x4700, 0, 0, 0, flat(cwd));
  if (e)
    res("47 cwd", e);
  else
    NOTE("47 cwd: %s, ESI %s\n", cwd, r.esi == flat(cwd) ? "kept" : "changed");
  res("47 cwd of drive 9", i21(&r, 0x4700, 0, 0, 9, flat(cwd)));
  res("3B chdir NOSUCH", i21(&r, 0x3B00, 0, 0, flat("NOSUCH")));
  res("3B chdir ..", i21(&r, 0x3B00, 0, 0, flat("..")));
  res("39 mkdir GONE", i21(&r, 0x3900, 0, 0, flat("GONE")));
  res("3A rmdir GONE", i21(&r, 0x3A00, 0, 0, flat("GONE")));
  res("3A rmdir GONE again", i21(&r, 0x3A00, 0, 0, flat("GONE")));
  char longname[200];
  memset(longname, 'a', sizeof longname - 1);
  longname[sizeof longname - 1] = 0;
  res("3B chdir of 199 characters", i21(&r, 0x3B00, 0, 0, flat(longname)));
  res("3D open of 199 characters", i21(&r, 0x3D00, 0, 0, flat(longname)));
}

void files() {
  for (u32 i = 0; i < BIG; i++) wbuf[i] = (u8)(i * 7 + (i >> 9));
  int e = i21(&r, 0x3C00, 0, 0x20, flat("SUB\\A.TXT"));
  res("3C create SUB\\A.TXT", e);
  u32 h = r.eax & 0xFFFF;
  e = i21(&r, 0x4000, h, BIG, flat(wbuf));
  NOTE("40 write %u: error %d, EAX=%u\n", BIG, e, r.eax);
  e = i21(&r, 0x4202, h, 0, 0);
  NOTE("42 seek to the end: error %d, DX:AX=%u\n", e, dxax());
  res("42 seek to the start", i21(&r, 0x4200, h, 0, 0));
  e = i21(&r, 0x3F00, h, BIG + 16, flat(rbuf));
  NOTE("3F read %u: error %d, EAX=%u, %s\n", BIG + 16, e, r.eax,
       memcmp(rbuf, wbuf, BIG) ? "differs" : "the bytes written");
  e = i21(&r, 0x3F00, h, 10, flat(rbuf));
  NOTE("3F read at the end: error %d, EAX=%u\n", e, r.eax);
  e = i21(&r, 0x4200, h, 0, 40000);
  NOTE("42 seek to 40000: error %d, DX:AX=%u\n", e, dxax());
  e = i21(&r, 0x4000, h, 0, flat(wbuf));
  NOTE("40 write 0: error %d, EAX=%u\n", e, r.eax);
  e = i21(&r, 0x4202, h, 0, 0);
  NOTE("42 size after: error %d, DX:AX=%u\n", e, dxax());
  res("68 commit", i21(&r, 0x6800, h));
  res("3E close", i21(&r, 0x3E00, h));
  res("3E close again", i21(&r, 0x3E00, h));
  res("3F read a closed handle", i21(&r, 0x3F00, h, 10, flat(rbuf)));
  res("40 write a closed handle", i21(&r, 0x4000, h, 10, flat(wbuf)));
  res("68 commit a closed handle", i21(&r, 0x6800, h));

  const char *name = "SUB\\A.TXT";
  e = i21(&r, 0x3D00, 0, 0, flat(name));
  res("3D open SUB\\A.TXT", e);
  NOTE("3D its EDX: %s\n", r.edx == flat(name) ? "kept" : "changed");
  h = r.eax & 0xFFFF;
  e = i21(&r, 0x3F00, h, 40000, flat(rbuf));
  NOTE("3F read it: error %d, EAX=%u, %s\n", e, r.eax,
       memcmp(rbuf, wbuf, 40000) ? "differs" : "the bytes written");
  i21(&r, 0x3E00, h);
  res("3D open SUB\\NONE.TXT", i21(&r, 0x3D00, 0, 0, flat("SUB\\NONE.TXT")));
  res("59 extended error", i21(&r, 0x5900, 0));
  NOTE("59 its code: %u\n", r.eax & 0xFFFF);
  res("3D open NODIR\\A.TXT", i21(&r, 0x3D00, 0, 0, flat("NODIR\\A.TXT")));
  res("5B create new SUB\\A.TXT", i21(&r, 0x5B00, 0, 0x20, flat("SUB\\A.TXT")));
  e = i21(&r, 0x5B00, 0, 0x20, flat("SUB\\B.TXT"));
  res("5B create new SUB\\B.TXT", e);
  if (!e) i21(&r, 0x3E00, r.eax & 0xFFFF);

  e = i21(&r, 0x4300, 0, 0, flat("SUB\\A.TXT"));
  NOTE("43 attributes: error %d, CX=%02X\n", e, r.ecx & 0xFFFF);
  res("43 attributes of SUB\\NONE.TXT", i21(&r, 0x4300, 0, 0, flat("SUB\\NONE.TXT")));
  res("43 attributes of SUB", i21(&r, 0x4300, 0, 0, flat("SUB")));
  // DOS documents the directory bit; whether the archive bit comes with it
  // differs from one DOS to another.
  NOTE("43 its attributes: %s\n", r.ecx & 0x10 ? "a directory" : "not a directory");
  res("43 set attributes", i21(&r, 0x4301, 0, 0x20, flat("SUB\\A.TXT")));

  const char *to = "SUB\\C.TXT";
  res("56 rename A.TXT to C.TXT", i21(&r, 0x5600, 0, 0, flat(name), 0, flat(to)));
  NOTE("56 its EDX and EDI: %s\n", r.edx == flat(name) && r.edi == flat(to) ? "kept" : "changed");
  res("56 rename A.TXT again", i21(&r, 0x5600, 0, 0, flat("SUB\\A.TXT"), 0, flat("SUB\\D.TXT")));
  res("56 rename C.TXT onto B.TXT", i21(&r, 0x5600, 0, 0, flat("SUB\\C.TXT"), 0, flat("SUB\\B.TXT")));
  e = i21(&r, 0x4300, 0, 0, flat("SUB\\C.TXT"));
  res("43 C.TXT is there", e);

  e = i21(&r, 0x3D02, 0, 0, flat("SUB\\C.TXT"));
  h = r.eax & 0xFFFF;
  // DOSBox takes the date and time of 5701h and keeps the file's own, and
  // it fails 5700h on a bad handle with the carry flag but leaves AX.
  res("57 set date and time", i21(&r, 0x5701, h, 12 << 11, (2001 - 1980) << 9 | 2 << 5 | 3));
  e = i21(&r, 0x5700, h);
  NOTE("57 get: error %d, %s\n", e, (r.edx & 0xFFFF) >> 9 >= 20 ? "a date from 2000" : "an older date");
  NOTE("57 get of a closed handle: %s\n", i21(&r, 0x5700, 99) ? "failed" : "no error");

  // IOCTL: device information, status, drive queries.
  e = i21(&r, 0x4400, 1);
  NOTE("4400 standard output: error %d, %s\n", e, r.edx & 0x80 ? "a device" : "a file");
  // Of a file's information word DOS documents the drive in bits 0-5 and
  // bit 7 clear; its other bits differ from one DOS to another.
  e = i21(&r, 0x4400, h);
  if ((r.edx & 0xBF) == 2)
    NOTE("4400 a file: error %d, a file on C:\n", e);
  else
    NOTE("4400 a file: error %d, DX=%04X\n", e, r.edx & 0xFFFF);
  res("4400 handle 99", i21(&r, 0x4400, 99));
  e = i21(&r, 0x4406, h);
  NOTE("4406 input status: error %d, AL=%02X\n", e, r.eax & 0xFF);
  e = i21(&r, 0x4407, h);
  NOTE("4407 output status: error %d, AL=%02X\n", e, r.eax & 0xFF);
  e = i21(&r, 0x4408, 3);
  NOTE("4408 removable C: error %d, AX=%u\n", e, r.eax & 0xFFFF);
  e = i21(&r, 0x4409, 3);
  NOTE("4409 remote C: error %d\n", e);
  // Whether a handle is remote, and whether a DOS answers that at all, is
  // DOS's own: the answer must be the one DOS gives in real mode.
  e = i21(&r, 0x440A, h);
  u32 dx = r.edx & 0xFFFF;
  Rm m = {};
  m.eax = 0x440A;
  m.ebx = h;
  i31(&r, 0x0300, 0x21, 0, 0, 0, flat(&m));
  int rme = m.flags & 1 ? (int)(m.eax & 0xFFFF) : 0;
  if (e == rme && (e || dx == (m.edx & 0xFFFF)))
    NOTE("440A remote handle: as DOS answers it\n");
  else
    NOTE("440A remote handle: error %d, DX=%04X; DOS: error %d, DX=%04X\n", e, dx, rme, m.edx & 0xFFFF);
  e = i21(&r, 0x440E, 3);
  NOTE("440E drive map: error %d, AL=%u\n", e, r.eax & 0xFF);
  e = i21(&r, 0x4402, h, 4, flat(rbuf));
  NOTE("4402 of a file: error %d\n", e);
  i21(&r, 0x4400, 1);
  res("4401 set device information", i21(&r, 0x4401, 1, 0, r.edx & 0xFF));
  i21(&r, 0x3E00, h);
  res("41 delete SUB\\C.TXT", i21(&r, 0x4100, 0, 0, flat("SUB\\C.TXT")));
  res("41 delete it again", i21(&r, 0x4100, 0, 0, flat("SUB\\C.TXT")));
}

// Handles: 45h and 46h write through copies of one handle.
void handles() {
  i21(&r, 0x3C00, 0, 0x20, flat("SUB\\E.TXT"));
  u32 h = r.eax & 0xFFFF;
  int e = i21(&r, 0x4500, h);
  res("45 duplicate", e);
  u32 g = r.eax & 0xFFFF;
  i21(&r, 0x4000, g, 2, flat("ab"));
  i21(&r, 0x3E00, g);
  i21(&r, 0x4000, h, 2, flat("cd"));
  res("46 force handle 18", i21(&r, 0x4600, h, 18));
  i21(&r, 0x4000, 18, 2, flat("ef"));
  i21(&r, 0x3E00, 18);
  i21(&r, 0x3E00, h);
  res("45 duplicate handle 99", i21(&r, 0x4500, 99));
  res("46 force from handle 99", i21(&r, 0x4600, 99, 18));
  i21(&r, 0x3D00, 0, 0, flat("SUB\\E.TXT"));
  h = r.eax & 0xFFFF;
  memset(rbuf, 0, 16);
  i21(&r, 0x3F00, h, 16, flat(rbuf));
  NOTE("45 46 the file holds: %s\n", reinterpret_cast<char *>(rbuf));
  i21(&r, 0x3E00, h);
}

// The names found, in the order of their sum, one line.
void finds(const char *what, u8 *area) {
  char names[4][13] = {};
  int n = 0, e;
  for (e = i21(&r, 0x4E00, 0, 0, flat("SUB\\*.TXT")); !e && n < 4; e = i21(&r, 0x4F00)) {
    memcpy(names[n], area + 0x1E, 13);
    n++;
  }
  if (n == 2 && strcmp(names[0], names[1]) > 0) {
    char t[13];
    memcpy(t, names[0], 13);
    memcpy(names[0], names[1], 13);
    memcpy(names[1], t, 13);
  }
  NOTE("4E 4F %s: %d found (%s %s), then error %d\n", what, n, names[0], names[1], e);
}

void find() {
  u8 *psp = dos32::psp();
  finds("in the PSP's DTA", psp + 0x80);
  i21(&r, 0x2F00);
  NOTE("2F DTA at first: %s\n", r.ebx == flat(psp + 0x80) ? "the PSP's" : "elsewhere");
  i21(&r, 0x1A00, 0, 0, flat(dta));
  i21(&r, 0x2F00);
  NOTE("2F DTA after 1A: %s\n", r.ebx == flat(dta) ? "the one set" : "elsewhere");
  u8 keep[128];
  memcpy(keep, psp + 0x80, 128);
  finds("in the DTA set", dta);
  NOTE("4E 4F the PSP's DTA %s\n", memcmp(keep, psp + 0x80, 128) ? "changed" : "untouched");
  res("4E SUB\\*.NON", i21(&r, 0x4E00, 0, 0, flat("SUB\\*.NON")));
  res("4E NODIR\\*.*", i21(&r, 0x4E00, 0, 0, flat("NODIR\\*.*")));
}

// 4B00h with a parameter block of flat offsets and selectors.
void exec() {
  u8 tail[] = "\x0F A.B C:D.E more\r";
  char env[] = "XV=given\0XCODE=42\0";  // and the closing NUL of the literal
  u8 b[14] = {};
  u16 ds = datasel();
  *reinterpret_cast<u32 *>(b + 6) = flat(tail);
  *reinterpret_cast<u16 *>(b + 10) = ds;
  int e = i21(&r, 0x4B00, flat(b), 0, flat("C:\\T\\XCHILD.EXE"));
  res("4B00 XCHILD.EXE", e);
  i21(&r, 0x4D00);
  NOTE("4D exit code: %04X\n", r.eax & 0xFFFF);
  i21(&r, 0x5600, 0, 0, flat("CHILD.TXT"), 0, flat("CHILD1.TXT"));
  *reinterpret_cast<u32 *>(b + 0) = flat(env);
  *reinterpret_cast<u16 *>(b + 4) = ds;
  e = i21(&r, 0x4B00, flat(b), 0, flat("C:\\T\\XCHILD.EXE"));
  res("4B00 XCHILD.EXE with an environment", e);
  i21(&r, 0x4D00);
  NOTE("4D exit code: %04X\n", r.eax & 0xFFFF);
  i21(&r, 0x5600, 0, 0, flat("CHILD.TXT"), 0, flat("CHILD2.TXT"));
  res("4B00 C:\\T\\NONE.EXE", i21(&r, 0x4B00, flat(b), 0, flat("C:\\T\\NONE.EXE")));
  *reinterpret_cast<u16 *>(b + 4) = 0x1234;
  res("4B00 with a bad selector", i21(&r, 0x4B00, flat(b), 0, flat("C:\\T\\XCHILD.EXE")));
  res("4B01", i21(&r, 0x4B01, flat(b), 0, flat("C:\\T\\XCHILD.EXE")));
}

void misc() {
  int e = i21(&r, 0x3000);
  u32 ver = r.eax & 0xFFFF;
  Rm m = {};
  m.eax = 0x3000;
  i31(&r, 0x0300, 0x21, 0, 0, 0, flat(&m));
  if (ver == (m.eax & 0xFFFF) && (ver & 0xFF) >= 2)
    NOTE("30 version: error %d, as DOS answers it\n", e);
  else
    NOTE("30 version: error %d, %u.%u; DOS: %u.%u\n", e, ver & 0xFF, ver >> 8, m.eax & 0xFF, (m.eax >> 8) & 0xFF);
  e = i21(&r, 0x1900);
  NOTE("19 drive: %c\n", (char)('A' + (r.eax & 0xFF)));
  e = i21(&r, 0x0E00, 0, 0, 2);
  NOTE("0E select C: %s\n", (r.eax & 0xFF) >= 3 ? "3 drives or more" : "too few drives");
  res("62 PSP", i21(&r, 0x6200));
  u32 sel = r.ebx & 0xFFFF;
  e = i31(&r, 0x0006, sel);
  u8 *psp = reinterpret_cast<u8 *>((r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF));
  NOTE("62 its base: error %d, %s\n", e,
       psp == dos32::psp() && psp[0] == 0xCD && psp[1] == 0x20 ? "the PSP" : "elsewhere");
  e = i21(&r, 0x2A00);
  NOTE("2A date passed to DOS: %s\n", (r.ecx & 0xFFFF) >= 1980 ? "a year from 1980" : "no year");
  res("25 set a vector", i21(&r, 0x2523, 0, 0, 0));
  res("35 get a vector", i21(&r, 0x3523));
  res("48 allocate", i21(&r, 0x4800, 1));
  // Functions with pointers beyond the interface's list, which DOS would
  // take at 16-bit offsets in the transfer buffer's segment.
  res("09 write a string", i21(&r, 0x0900, 0, 0, flat("not shown$")));
  char tmpname[16] = "C:\\";
  res("5A create a temporary file", i21(&r, 0x5A00, 0, 0, flat(tmpname)));
  res("440D generic IOCTL", i21(&r, 0x440D, 3, 0x0860, flat(rbuf)));
  e = i21(&r, 0x3600, 0, 0, 3);
  NOTE("36 free space of C: %s\n", (r.eax & 0xFFFF) != 0xFFFF && (r.ecx & 0xFFFF) >= 512 ? "given" : "none");
}

extern "C" u8 _stacktop[];  // the end of the program's last object

// Buffers the extender must not use for the program: past 4 GiB, the real-
// mode interrupt table, the extender's own image (right after its PSP, as
// DOS loads a program), past the end of the program's objects (more than
// the page the loader rounds the last one to). Each call
// fails with error 9 and leaves the interrupt table as it was.
void buffers() {
  static u8 ivt[1024];
  for (u32 i = 0; i < 1024; i++) ivt[i] = peek<u8>(i);
  u32 image = flat(dos32::psp()) + 0x100;
  i21(&r, 0x3D00, 0, 0, flat("SUB\\A.TXT"));
  u32 h = r.eax & 0xFFFF;
  const struct {
    const char *what;
    u32 at, n;
  } bad[] = {
      {"past 4 GiB", 0xFFFFFFF0u, 100},
      {"the interrupt table", 0, 16},
      {"the extender's image", image, 16},
      {"the end of the program's objects", flat(_stacktop) - 8, 8200},
  };
  for (const auto &b : bad) {
    char what[80];
    sformat(what, sizeof what, "3F into %s", b.what);
    res(what, i21(&r, 0x3F00, h, b.n, b.at));
  }
  // Conventional memory may be written out, but nothing that is not there.
  res("40 from past 4 GiB", i21(&r, 0x4000, 1, 100, 0xFFFFFFF0u));
  res("40 from the end of the program's objects", i21(&r, 0x4000, 1, 8200, flat(_stacktop) - 8));
  res("3F into the last 8 bytes of the program's memory", i21(&r, 0x3F00, h, 8, flat(_stacktop) - 8));
  i21(&r, 0x3E00, h);
  res("47 cwd into the interrupt table", i21(&r, 0x4700, 0, 0, 0, 0));
  i21(&r, 0x1A00, 0, 0, 0x100);
  res("4E with the DTA in the interrupt table", i21(&r, 0x4E00, 0, 0x37, flat("*.*")));
  i21(&r, 0x1A00, 0, 0, flat(dta));
  res("44 02 into the interrupt table", i21(&r, 0x4402, 0, 16, 0));
  int same = 1;
  for (u32 i = 0; i < 1024; i++) same &= peek<u8>(i) == ivt[i];
  NOTE("the interrupt table after them: %s\n", same ? "as it was" : "changed");
}

}  // namespace

int appmain(int, char **) {
  recopen("DOS.TXT");
  misc();
  dirs();
  files();
  handles();
  find();
  buffers();
  exec();
  NOTE("end\n");
  sclose(rec);
  return 0;
}
