// The extender's start in protected mode: the tasks and the interrupt
// table, the Ctrl-C and critical-error hooks, the file named by the first
// argument, its LE module loaded and fixed up in extended memory, the
// program's command tail and environment, and the jump to its entry.
#include "doserr.h"
#include "le.h"
#include "x.h"

namespace {

constexpr u32 MINHEAP = 64 << 10;    // the least of the program's heap, taken at the start
constexpr unsigned NPATH = 128;      // bytes of FILE's name, the NUL included

XSTATE char path[NPATH];
XSTATE int handle = -1;

[[noreturn]] void cantrun(const char *why) {
  say("dos4gw.exe: can't run '", path, "': ");
  say(why, "\n");
  xexit(XCANTRUN);
}

// The DOS error's text, as the host's stand-in names the same failures;
// memory in the words of the extender's other refusals.
const char *doserr(int e) {
  switch (e) {
    case DNOTFOUND:
    case DNOPATH:
    case DNOHANDLES:
    case DDENIED: return doserrtext(doserrnum(e));
    case DNOMEM: return "not enough memory";
    default: return "Input/output error";
  }
}

// The file is read through the transfer buffer, which holds the bytes
// [winoff, winoff + winlen) of it from the last read: a run of reads that
// goes forward through the file takes one seek and one DOS read for each
// XFER bytes, however it is cut. filepos is the file's position.
XSTATE u32 winoff, winlen, filepos;

// Reads n bytes at file offset off into to; gives the number read (fewer
// at the end of the file).
u32 readat(u32 off, u8 *to, u32 n) {
  u32 done = 0;
  while (done < n) {
    u32 at = off + done;
    if (at >= winoff && at - winoff < winlen) {
      u32 k = winoff + winlen - at;
      if (k > n - done) k = n - done;
      memcpy(to + done, xfer() + (at - winoff), k);
      done += k;
      continue;
    }
    Rmregs r = {};
    if (at != filepos) {
      r.ebx = (u32)handle;
      r.ecx = at >> 16;
      r.edx = at & 0xFFFF;
      if (dos(0x4200, &r) < 0) cantrun("Input/output error");
      filepos = at;
    }
    r = {};
    r.ebx = (u32)handle;
    r.ecx = XFER;
    int got = dos(0x3F00, &r);
    if (got < 0) cantrun("Input/output error");
    winoff = at;
    winlen = (u32)got;
    filepos += (u32)got;
    if (got == 0) break;
  }
  return done;
}

// Splits the command tail: FILE (in double quotes or up to a blank) into
// path; gives the offset in the tail of what follows it.
unsigned splitfile(const u8 *tail, unsigned len) {
  unsigned i = 0, n = 0;
  while (i < len && (tail[i] == ' ' || tail[i] == '\t')) i++;
  if (i < len && tail[i] == '"') {
    for (i++; i < len && tail[i] != '"'; i++)
      if (n + 1 < NPATH) path[n++] = (char)tail[i];
    if (i < len) i++;
  } else {
    for (; i < len && tail[i] != ' ' && tail[i] != '\t'; i++)
      if (n + 1 < NPATH) path[n++] = (char)tail[i];
  }
  path[n] = 0;
  return i;
}

// The program's environment: the variables of the extender's, then a word
// of 1 and FILE's full path, in a DOS block of its own that the PSP names.
void newenv() {
  u8 *psp = static_cast<u8 *>(flat((u32)pspseg << 4));
  u16 oldseg = *reinterpret_cast<u16 *>(psp + 0x2C);
  const u8 *old = static_cast<const u8 *>(flat((u32)oldseg << 4));
  // The variables and the empty one that ends them: a NUL more, or the
  // only one.
  u32 vars = 1;
  if (oldseg && old[0]) {
    for (vars = 0; vars < 0x7FFE && (old[vars] || old[vars + 1]);) vars++;
    vars += 2;
  }
  u32 plen = (u32)strlen(path) + 1;
  Rmregs r = {};
  r.ebx = (vars + 2 + plen + 15) / 16;
  int seg = dos(0x4800, &r);
  if (seg < 0) cantrun("not enough memory");
  u8 *env = static_cast<u8 *>(flat((u32)seg << 4));
  if (oldseg)
    memcpy(env, old, vars);
  else
    env[0] = 0;
  env[vars] = 1;
  env[vars + 1] = 0;
  memcpy(env + vars + 2, path, plen);
  *reinterpret_cast<u16 *>(psp + 0x2C) = (u16)seg;
}

// The command tail that follows FILE becomes the program's, unchanged.
void newtail(u8 *psp, unsigned from, unsigned len) {
  u8 rest[128];
  unsigned n = 0;
  for (unsigned i = from; i < len; i++) rest[n++] = psp[0x81 + i];
  psp[0x80] = (u8)n;
  memcpy(psp + 0x81, rest, n);
  psp[0x81 + n] = '\r';
}

// Points the real-mode vector n at the extender's handler at offset off,
// through DOS so that DOS puts the old one back when the extender ends.
void hook(int n, void (*fn)()) {
  Rmregs r = {};
  r.edx = imgoff(fn);
  r.ds = xseg;
  dos((u16)(0x2500 | n), &r);
}

}  // namespace


XSTATE const char *progfile = path;
XSTATE u32 nobjs;
XSTATE u32 objbase[LEMAXOBJ];
XSTATE u32 objlink[LEMAXOBJ];
XSTATE u32 objsize[LEMAXOBJ];
XSTATE u32 objend;

namespace {

// What the loader's steps hand on to each other.
struct Load {
  u32 filesize;  // bytes of FILE
  u32 hdroff;    // the file offset of the LE header
  u32 span;      // bytes of the LE header with its loader and fixup sections
  u32 total;     // bytes of memory for all the objects
  u32 heap;      // bytes of the heap's first part, after the objects
  u32 at;        // the flat address of the objects' memory
  u8 *mod;       // the header and sections, read into the heap's first part
};

// The machine taken over: the extender's tasks and interrupt table, or a
// DPMI host's vectors; then the real-mode Ctrl-C and critical-error hooks.
void takeover() {
  if (xmode == XDPMI) {
    hostinit();
  } else {
    buildtss();
    buildidt();
  }
  hook(0x23, hook23);
  hook(0x24, hook24);
}

// FILE opened, and its size.
void openfile(Load *l) {
  Rmregs r = {};
  memcpy(xfer(), path, strlen(path) + 1);
  int h = dos(0x3D00, &r);
  if (h < 0) cantrun(doserr(-h));
  handle = h;
  r = {};
  r.ebx = (u32)h;
  int lo = dos(0x4202, &r);
  if (lo < 0) cantrun("Input/output error");
  l->filesize = (u32)lo | (r.edx & 0xFFFF) << 16;
  filepos = l->filesize;
}

// The MZ header, the LE header it points at, and the object table: the
// objects' sizes and link addresses, and the memory they need, with the
// heap's first part after them, which holds the loader and fixup sections
// while the module is checked and fixed up. The rest of the heap is taken
// when the program asks.
void readhead(Load *l) {
  u8 hdr[LEHDRSIZE];
  u32 got = readat(0, hdr, 64);
  if (got < 64 || hdr[0] != 'M' || hdr[1] != 'Z') cantrun("not an MZ file");
  l->hdroff = rd32(hdr + LEMZOFF);
  if (l->hdroff == 0 || l->hdroff >= l->filesize) cantrun("no program stored in it");
  readat(l->hdroff, hdr, LEHDRSIZE);
  if (const char *why = lehead(hdr, l->hdroff, l->filesize, &l->span)) cantrun(why);
  nobjs = rd32(hdr + LENOBJ);
  u8 obj[LEMAXOBJ * LEOBJSIZE];
  if (readat(l->hdroff + rd32(hdr + LEOBJTAB), obj, nobjs * LEOBJSIZE) != nobjs * LEOBJSIZE)
    cantrun("module cut off");
  l->total = 0;
  for (u32 i = 0; i < nobjs; i++) {
    u32 vsize = rd32(obj + i * LEOBJSIZE + LEOVSIZE);
    if (vsize > LEMAXMEM || l->total + lememsize(vsize) > LEMAXMEM) cantrun("damaged object table");
    objsize[i] = vsize;
    objlink[i] = rd32(obj + i * LEOBJSIZE + LEOBASE);
    l->total += lememsize(vsize);
  }
  l->heap = (l->span + LEPAGE - 1) & ~(LEPAGE - 1);
  if (l->heap < POOLTABLE + MINHEAP) l->heap = POOLTABLE + MINHEAP;
}

// One region of extended memory for the objects and the heap's first part.
void takememory(Load *l) {
  if (int e = getmem(l->total + l->heap, &l->at)) {
    if (e == -1) cantrun("not enough memory");
    say(e == MNOKBC ? "dos4gw.exe: the keyboard controller does not answer\n"
                    : "dos4gw.exe: the A20 line cannot be enabled\n");
    xexit(XCPU);
  }
}

// The header and its sections read after the objects' memory and checked
// (the fixup records are checked as they are applied); the memory was
// sized by the first reading of the object table, which the checked one
// must repeat.
void readmodule(Load *l) {
  l->mod = static_cast<u8 *>(flat(l->at + l->total));
  u8 *mod = l->mod;
  if (readat(l->hdroff, mod, l->span) != l->span) cantrun("module cut off");
  if (const char *why = lelayout(mod, l->span, l->hdroff, l->filesize)) cantrun(why);
  for (u32 i = 0; i < nobjs; i++)
    if (rd32(mod + rd32(mod + LEOBJTAB) + i * LEOBJSIZE + LEOVSIZE) != objsize[i] || rd32(mod + LENOBJ) != nobjs)
      cantrun("damaged object table");
}

// Each object at its place, mem[i] its extender pointer. Its stored pages
// lie one after the other in the file as a rule: each run of them is one
// read, and only the memory they leave is zeroed (past a short page, and
// past the last).
void loadobjects(const Load *l, u8 **mem) {
  const u8 *mod = l->mod;
  u32 place = l->at, page = 0;
  for (u32 i = 0; i < nobjs; i++) {
    objbase[i] = place;
    mem[i] = static_cast<u8 *>(flat(place));
    u32 n = rd32(mod + rd32(mod + LEOBJTAB) + i * LEOBJSIZE + LEONPAGES);
    for (u32 k = 0; k < n;) {
      u32 off, plen, run;
      lepage(mod, page + k, &off, &plen);
      run = plen;
      u32 j = k + 1;
      for (u32 o2, l2; j < n && plen == LEPAGE; j++, run += l2) {
        lepage(mod, page + j, &o2, &l2);
        if (o2 != off + run) break;
        plen = l2;
      }
      if (readat(off, mem[i] + k * LEPAGE, run) != run) cantrun("module cut off");
      memset(mem[i] + k * LEPAGE + run, 0, (j - k) * LEPAGE - run);
      k = j;
    }
    page += n;
    memset(mem[i] + n * LEPAGE, 0, lememsize(objsize[i]) - n * LEPAGE);
    place += lememsize(objsize[i]);
  }
  objend = place;
}

void closefile() {
  Rmregs r = {};
  r.ebx = (u32)handle;
  dos(0x3E00, &r);
  handle = -1;
}

}  // namespace

// The steps of a start, each ending the extender with its refusal when it
// cannot be taken.
extern "C" [[noreturn]] void xmain() {
  takeover();
  u8 *psp = static_cast<u8 *>(flat((u32)pspseg << 4));
  unsigned len = psp[0x80] < 127 ? psp[0x80] : 127;
  unsigned rest = splitfile(psp + 0x81, len);
  if (!path[0]) {
    say("usage: dos4gw.exe FILE [ARGUMENT...]\n");
    xexit(XCANTRUN);
  }
  if (xmode == XVCPI && vcpistart() < 0) cantrun("not enough memory");

  Load l;
  openfile(&l);
  readhead(&l);
  takememory(&l);
  readmodule(&l);
  u8 *mem[LEMAXOBJ];
  loadobjects(&l, mem);
  if (const char *why = lefixup(l.mod, l.span, objbase, mem)) cantrun(why);
  u32 eip = objbase[rd32(l.mod + LEEIPOBJ) - 1] + rd32(l.mod + LEEIP);
  u32 esp = objbase[rd32(l.mod + LEESPOBJ) - 1] + rd32(l.mod + LEESP);
  poolinit(l.at + l.total, l.heap);
  closefile();

  newenv();
  newtail(psp, rest, len);
  enterprog(eip, esp);
}
