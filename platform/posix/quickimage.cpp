// The stand-in's quick start on the host: at the entry, before the C
// library starts (see quick.h), the common road of dos4gw.exe FILE ARG...:
// FILE mapped, its stored program found and checked as findimage does,
// then run in this process from where it lies in FILE (loadin), or else
// copied into a file in memory and started from there. Whatever that road
// does not meet (no program, a damaged one, no memfd, a limit on the size
// of files below the program's) returns to the full stand-in, which looks
// again and runs it its way or says why not.
#include <linux/errno.h>
#include <linux/fcntl.h>
#include <linux/limits.h>
#include <linux/memfd.h>
#include <linux/mman.h>
#include <linux/resource.h>
#include <linux/stat.h>
#include <asm/stat.h>
#include <linux/elf.h>

#include "../../launcher/bound.h"
#include "quick.h"

namespace {

// The stored program in the n bytes of a bound file mapped at f, by
// findimage's rules; gives 0 and its offset and length, or -1.
int findin(const unsigned char *f, unsigned long long n, unsigned long long *off,
           unsigned long long *len) {
  Elfinfo e;
  if (elfinfo(f, n < EHDRMAX ? n : EHDRMAX, &e) < 0) return -1;
  if (e.shoff > n || (unsigned long long)e.shnum * e.shentsize > n - e.shoff) return -1;
  Elfsect names, s;
  elfsect(&e, f + e.shoff + (unsigned long long)e.shstrndx * e.shentsize, &names);
  // The last section of that name, as findimage takes it.
  unsigned i = e.shnum;
  for (;;) {
    if (i-- == 0) return -1;
    elfsect(&e, f + e.shoff + (unsigned long long)i * e.shentsize, &s);
    if (s.name > names.size || names.size - s.name < sizeof IMGSECT || names.off > n ||
        s.name > n - names.off || n - names.off - s.name < sizeof IMGSECT)
      continue;
    const unsigned char *name = f + names.off + s.name;
    unsigned k = 0;
    while (k < sizeof IMGSECT && name[k] == (unsigned char)IMGSECT[k]) k++;
    if (k == sizeof IMGSECT) break;
  }
  if (s.off > n || s.size > n - s.off || s.size < IMGHDR) return -1;
  const unsigned char *h = f + s.off;
  for (unsigned k = 0; k < sizeof IMGMAGIC; k++)
    if (h[k] != (unsigned char)IMGMAGIC[k]) return -1;
  unsigned long long size = getle(h + 8, 8);
  if (size == 0 || size > s.size - IMGHDR) return -1;
  if (imgsum(IMGSEED, h + s.size - size, size) != getle(h + 16, 8)) return -1;
  *off = s.off + s.size - size;
  *len = size;
  return 0;
}

constexpr unsigned long PAGE = IMGPAGE;

unsigned long pagedown(unsigned long a) { return a & ~(PAGE - 1); }
unsigned long pageup(unsigned long a) { return (a + PAGE - 1) & ~(PAGE - 1); }

int protof(unsigned flags) {
  return (flags & PF_R ? PROT_READ : 0) | (flags & PF_W ? PROT_WRITE : 0) |
         (flags & PF_X ? PROT_EXEC : 0);
}

// Maps the loadable segments of a position-independent ELF program whose
// program headers are ph (n of them), from the file h where its byte 0
// lies at offset foff (a page boundary), as the system's loader does: the
// bytes of each segment, then zeros to its end in memory. Gives the base
// address, or 0.
unsigned long mapelf(const Elf64_Phdr *ph, unsigned n, long h, unsigned long foff) {
  unsigned long lo = ~0ul, hi = 0;
  for (unsigned i = 0; i < n; i++) {
    if (ph[i].p_type != PT_LOAD) continue;
    if ((ph[i].p_vaddr - ph[i].p_offset) % PAGE || ph[i].p_filesz > ph[i].p_memsz) return 0;
    if (pagedown(ph[i].p_vaddr) < lo) lo = pagedown(ph[i].p_vaddr);
    if (pageup(ph[i].p_vaddr + ph[i].p_memsz) > hi) hi = pageup(ph[i].p_vaddr + ph[i].p_memsz);
  }
  if (lo != 0 || hi == 0) return 0;
  long base = qsys(__NR_mmap, 0, (long)hi, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base < 0 && base > -4096) return 0;
  for (unsigned i = 0; i < n; i++) {
    const Elf64_Phdr *p = ph + i;
    if (p->p_type != PT_LOAD) continue;
    unsigned long at = (unsigned long)base + pagedown(p->p_vaddr);
    unsigned long fileend = (unsigned long)base + p->p_vaddr + p->p_filesz;
    unsigned long memend = (unsigned long)base + p->p_vaddr + p->p_memsz;
    int prot = protof(p->p_flags);
    if (p->p_filesz > 0) {
      long r = qsys(__NR_mmap, (long)at, (long)(pageup(fileend) - at),
                    prot | (memend > fileend ? PROT_WRITE : 0), MAP_PRIVATE | MAP_FIXED, h,
                    (long)(foff + pagedown(p->p_offset)));
      if (r != (long)at) return 0;
      // The rest of the segment's last page of bytes is its first zeros.
      if (memend > fileend) {
        for (volatile char *z = (char *)fileend; (unsigned long)z < pageup(fileend); z++) *z = 0;
        if (!(prot & PROT_WRITE)) qsys(__NR_mprotect, (long)at, (long)(pageup(fileend) - at), prot);
      }
      at = pageup(fileend);
    }
    if (pageup(memend) > at &&
        qsys(__NR_mmap, (long)at, (long)(pageup(memend) - at), prot,
             MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) != (long)at)
      return 0;
  }
  return (unsigned long)base;
}

// Jumps to entry with the stack at sp, as a start by the system does.
[[noreturn]] void jump(unsigned long *sp, unsigned long entry) {
  __asm__ volatile("mov %0, %%rsp\n xor %%edx, %%edx\n jmp *%1\n" : : "r"(sp), "r"(entry) : "memory");
  __builtin_unreachable();
}

// Runs the stored program in this process, as the extender does on DOS:
// its segments mapped from the bound file h (its bytes at offset off, a
// page boundary, len of them, seen at img in the view of the whole file
// at view), the dynamic loader it names
// mapped beside it, and a start vector built as the system builds one,
// with the auxiliary entries that name the program changed. The program
// keeps h, close-on-exec, as the handle it was started from. Returns,
// before anything is changed that the full stand-in would meet, when the
// program is not of the kind this serves.
__attribute__((noinline)) void loadin(long h, const unsigned char *img, unsigned long off,
                                      unsigned long len, const Qentry *e, long view,
                                      unsigned long viewlen) {
  const Elf64_Ehdr *eh = (const Elf64_Ehdr *)img;
  if (len < sizeof *eh || eh->e_type != ET_DYN || eh->e_machine != EM_X86_64 ||
      eh->e_phentsize != sizeof(Elf64_Phdr) || eh->e_phoff > len ||
      (len - eh->e_phoff) / sizeof(Elf64_Phdr) < eh->e_phnum)
    return;
  const Elf64_Phdr *ph = (const Elf64_Phdr *)(img + eh->e_phoff);
  const char *interp = nullptr;
  unsigned long phdr = eh->e_phoff;
  for (unsigned i = 0; i < eh->e_phnum; i++) {
    if (ph[i].p_type == PT_PHDR) phdr = ph[i].p_vaddr;
    if (ph[i].p_type != PT_INTERP) continue;
    if (ph[i].p_offset > len || ph[i].p_filesz > len - ph[i].p_offset || ph[i].p_filesz == 0 ||
        img[ph[i].p_offset + ph[i].p_filesz - 1] != 0)
      return;
    interp = (const char *)img + ph[i].p_offset;
  }
  if (!interp) return;
  // The dynamic loader: its headers read, its segments mapped from its file.
  static unsigned char ihdr[PAGE];
  long ih = qsys(__NR_open, (long)interp, O_RDONLY | O_CLOEXEC);
  if (ih < 0) return;
  long got = qsys(__NR_pread64, ih, (long)ihdr, sizeof ihdr, 0);
  const Elf64_Ehdr *ie = (const Elf64_Ehdr *)ihdr;
  unsigned long ibase = 0, base = 0;
  if (got >= (long)sizeof *ie && ie->e_type == ET_DYN && ie->e_phentsize == sizeof(Elf64_Phdr) &&
      ie->e_phoff <= (unsigned long)got &&
      ((unsigned long)got - ie->e_phoff) / sizeof(Elf64_Phdr) >= ie->e_phnum)
    ibase = mapelf((const Elf64_Phdr *)(ihdr + ie->e_phoff), ie->e_phnum, ih, 0);
  qsys(__NR_close, ih);
  if (ibase) base = mapelf(ph, eh->e_phnum, h, off);
  if (!base) return;
  // The view of the whole file goes; the program keeps its own mappings.
  unsigned long phnum = eh->e_phnum, entry = eh->e_entry;
  qsys(__NR_munmap, (long)view, (long)viewlen);
  // The start vector: argc, the arguments from FILE on, the environment,
  // the auxiliary entries; below the stand-in's own frames.
  static char execfn[] = "/dev/fd/NNNNNNNNNN";
  char *d = execfn + 8;
  char digits[12];
  int nd = 0;
  for (long v = h; nd == 0 || v > 0; v /= 10) digits[nd++] = (char)('0' + v % 10);
  while (nd > 0) *d++ = digits[--nd];
  *d = 0;
  unsigned long nenv = 0, naux = 0;
  while (e->envp[nenv]) nenv++;
  while (e->auxv[2 * naux] != AT_NULL) naux++;
  unsigned long words = 1 + (unsigned long)e->argc + nenv + 1 + 2 * (naux + 1);
  unsigned long *sp = (unsigned long *)(((unsigned long)digits - 8 * words - 16384) & ~15ul);
  unsigned long *q = sp;
  *q++ = (unsigned long)(e->argc - 1);
  for (int i = 1; i <= e->argc; i++) *q++ = (unsigned long)e->argv[i];
  for (unsigned long i = 0; i <= nenv; i++) *q++ = (unsigned long)e->envp[i];
  for (unsigned long i = 0; i <= naux; i++) {
    unsigned long type = e->auxv[2 * i], v = e->auxv[2 * i + 1];
    if (type == AT_PHDR) v = base + phdr;
    if (type == AT_PHENT) v = sizeof(Elf64_Phdr);
    if (type == AT_PHNUM) v = phnum;
    if (type == AT_ENTRY) v = base + entry;
    if (type == AT_BASE) v = ibase;
    if (type == AT_EXECFN) v = (unsigned long)execfn;
    *q++ = type;
    *q++ = v;
  }
  jump(sp, ibase + ie->e_entry);
}

// Maps the bound file open as h and starts its program, as described
// above; returns only when that road does not serve.
void runfrom(long h, const Qentry *e) {
  struct stat st;
  if (qsys(__NR_fstat, h, (long)&st) < 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  unsigned long long n = (unsigned long long)st.st_size;
  long map = qsys(__NR_mmap, 0, (long)n, PROT_READ, MAP_PRIVATE, h, 0);
  if (map < 0 && map > -4096) return;
  const unsigned char *f = (const unsigned char *)map;
  unsigned long long off, len;
  // A limit on the size of files below the program's is the full
  // stand-in's to handle, which lifts it for its copy or fails as always,
  // whichever road would serve here.
  struct rlimit lim;
  if (findin(f, n, &off, &len) < 0 || qsys(__NR_prlimit64, 0, RLIMIT_FSIZE, 0, (long)&lim) < 0 ||
      (lim.rlim_cur != RLIM_INFINITY && len > lim.rlim_cur)) {
    qsys(__NR_munmap, map, (long)n);
    return;
  }
  // Where the program's bytes lie on a page boundary, they are mapped
  // where they are; otherwise (a file that strip has laid out anew) they
  // are copied.
  if (off % PAGE == 0) loadin(h, f + off, off, len, e, map, n);
  long fd = qsys(__NR_memfd_create, (long)"qtap", MFD_CLOEXEC);
  unsigned long long at = 0;
  while (fd >= 0 && at < len) {
    long k = qsys(__NR_write, fd, (long)(f + off + at), (long)(len - at));
    if (k <= 0 && k != -EINTR) break;
    if (k > 0) at += (unsigned long long)k;
  }
  // The program does not inherit its own image as a handle.
  if (fd >= 0 && at == len) qsys(__NR_execveat, fd, (long)"", (long)(e->argv + 1), (long)e->envp, AT_EMPTY_PATH);
  if (fd >= 0) qsys(__NR_close, fd);
  qsys(__NR_munmap, map, (long)n);
}

}  // namespace

extern "C" void quickimage(long *sp) {
  Qentry e;
  qentry(sp, &e);
  if (e.argc < 2) return;
  // The host's name of the file: the DOS form turned back, as dos4gw.cpp.
  static char name[PATH_MAX];
  unsigned long i = 0;
  for (const char *p = e.argv[1]; *p; p++) {
    if (i == sizeof name - 1) return;
    name[i++] = *p == '\\' ? '/' : *p == '/' ? '\\' : *p;
  }
  name[i] = 0;
  long h = qsys(__NR_open, (long)name, O_RDONLY | O_CLOEXEC);
  if (h < 0) return;
  runfrom(h, &e);
  qsys(__NR_close, h);
}

QUICKENTRY(qtapquickimage, quickimage);
