// elf2le's conversion: an i386 ELF executable linked with --emit-relocs
// becomes an LE module (le.h). Reads only inside the image it is given;
// every field it uses is checked first.
#include "leconv.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "le.h"
#include "platform.h"

namespace {

// ELF32 as far as the conversion reads it.
constexpr uint32_t EHSIZE = 52, PHSIZE = 32, SHSIZE = 40, SYMSIZE = 16, RELSIZE = 8;
constexpr uint32_t PTLOAD = 1, PFX = 1, PFW = 2;
constexpr uint32_t SHTSYMTAB = 2, SHTRELA = 4, SHTNOBITS = 8, SHTREL = 9, SHFALLOC = 2;
constexpr uint32_t SHNUNDEF = 0, SHNABS = 0xFFF1, STBWEAK = 2;
constexpr uint32_t R386NONE = 0, R38632 = 1, R386PC32 = 2, R386PLT32 = 4, R386GOTOFF = 9, R386GOTPC = 10;

const char DAMAGED[] = "damaged ELF file";

// One PT_LOAD segment, and the object it becomes.
struct Seg {
  uint32_t vaddr, memsz, filesz, off, flags;
  uint32_t first;   // its first page-map entry, 1-based
  uint32_t npages;  // pages stored
};

// One fixup, at offset off of object obj (0-based).
struct Fix {
  uint32_t obj, off;
  unsigned char src;    // LESOFF32 or LESREL32
  uint32_t tobj, toff;  // target object (1-based) and offset, at most its size
  uint32_t add;         // the rest of a target outside its object, or 0
};

struct Conv {
  const unsigned char *elf;
  size_t size;
  char *err;
  uint32_t shoff, shnum, shstr;
  Seg *segs;
  uint32_t nseg;
  int *secseg;  // the segment of each section, or -1
  Fix *fix;
  uint32_t nfix;
  uint32_t *recs;  // per page: bytes of its records, then where they start
  int gotseg;      // the segment of _GLOBAL_OFFSET_TABLE_, or -1
};

__attribute__((format(printf, 2, 3))) int fail(Conv *c, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(c->err, LEERRMAX, fmt, ap);
  va_end(ap);
  return -1;
}

bool inside(const Conv *c, uint64_t off, uint64_t len) { return off <= c->size && len <= c->size - off; }

const unsigned char *sec(const Conv *c, uint32_t i) { return c->elf + c->shoff + (size_t)i * SHSIZE; }
uint32_t sfield(const Conv *c, uint32_t i, uint32_t f) { return rd32(sec(c, i) + f); }
uint32_t stype(const Conv *c, uint32_t i) { return sfield(c, i, 4); }
uint32_t sflags(const Conv *c, uint32_t i) { return sfield(c, i, 8); }
uint32_t saddr(const Conv *c, uint32_t i) { return sfield(c, i, 12); }
uint32_t soffset(const Conv *c, uint32_t i) { return sfield(c, i, 16); }
uint32_t ssize(const Conv *c, uint32_t i) { return sfield(c, i, 20); }
uint32_t slink(const Conv *c, uint32_t i) { return sfield(c, i, 24); }
uint32_t sinfo(const Conv *c, uint32_t i) { return sfield(c, i, 28); }
uint32_t sentsize(const Conv *c, uint32_t i) { return sfield(c, i, 36); }

// A NUL-terminated string at offset off of string table strtab, or "?"
// when it does not lie inside the table.
const char *str(const Conv *c, uint32_t strtab, uint32_t off) {
  if (strtab >= c->shnum || stype(c, strtab) == SHTNOBITS || !inside(c, soffset(c, strtab), ssize(c, strtab)) ||
      off >= ssize(c, strtab))
    return "?";
  const char *s = (const char *)c->elf + soffset(c, strtab) + off;
  return memchr(s, 0, ssize(c, strtab) - off) ? s : "?";
}

const char *secname(const Conv *c, uint32_t i) { return str(c, c->shstr, sfield(c, i, 0)); }

const char *relname(uint32_t type, char *buf) {
  static const char *const names[] = {
      "R_386_NONE",      "R_386_32",        "R_386_PC32",       "R_386_GOT32",     "R_386_PLT32",
      "R_386_COPY",      "R_386_GLOB_DAT",  "R_386_JMP_SLOT",   "R_386_RELATIVE",  "R_386_GOTOFF",
      "R_386_GOTPC",     "R_386_32PLT",     0,                  0,                 "R_386_TLS_TPOFF",
      "R_386_TLS_IE",    "R_386_TLS_GOTIE", "R_386_TLS_LE",     "R_386_TLS_GD",    "R_386_TLS_LDM",
      "R_386_16",        "R_386_PC16",      "R_386_8",          "R_386_PC8"};
  if (type < sizeof names / sizeof names[0] && names[type]) return names[type];
  if (type == 43) return "R_386_GOT32X";
  snprintf(buf, 32, "relocation type %u", (unsigned)type);
  return buf;
}

// The ELF header and the program headers: the segments.
int readsegs(Conv *c) {
  const unsigned char *e = c->elf;
  if (c->size < EHSIZE || memcmp(e, "\177ELF\1\1\1", 7) != 0 || rd16(e + 16) != 2 || rd16(e + 18) != 3)
    return fail(c, "not an i386 ELF executable");
  uint32_t phoff = rd32(e + 28), phnum = rd16(e + 44);
  c->shoff = rd32(e + 32);
  c->shnum = rd16(e + 48);
  c->shstr = rd16(e + 50);
  if ((phnum && rd16(e + 42) != PHSIZE) || rd16(e + 46) != SHSIZE || c->shnum == 0 ||
      c->shstr >= c->shnum || !inside(c, phoff, (uint64_t)phnum * PHSIZE) ||
      !inside(c, c->shoff, (uint64_t)c->shnum * SHSIZE))
    return fail(c, DAMAGED);
  for (uint32_t i = 0; i < phnum; i++)
    if (rd32(e + phoff + i * PHSIZE) == PTLOAD) c->nseg++;
  if (c->nseg == 0) return fail(c, "no loadable segment");
  c->segs = (Seg *)palloc(c->nseg * sizeof(Seg));
  if (!c->segs) return fail(c, "out of memory");
  Seg *s = c->segs;
  for (uint32_t i = 0; i < phnum; i++) {
    const unsigned char *p = e + phoff + i * PHSIZE;
    if (rd32(p) != PTLOAD) continue;
    *s = Seg{rd32(p + 8), rd32(p + 20), rd32(p + 16), rd32(p + 4), rd32(p + 24), 0, 0};
    if (s->filesz > s->memsz || !inside(c, s->off, s->filesz) || (uint64_t)s->vaddr + s->memsz > 0x100000000u)
      return fail(c, DAMAGED);
    s++;
  }
  return 0;
}

// The segment that holds len bytes at addr, or -1. An empty place (len 0)
// belongs to the segment that holds its byte, or else to one it ends.
int segat(const Conv *c, uint32_t addr, uint32_t len) {
  for (uint32_t i = 0; i < c->nseg; i++)
    if (addr >= c->segs[i].vaddr && (uint64_t)addr + (len ? len : 1) <= (uint64_t)c->segs[i].vaddr + c->segs[i].memsz)
      return (int)i;
  for (uint32_t i = 0; len == 0 && i < c->nseg; i++)
    if (addr == (uint64_t)c->segs[i].vaddr + c->segs[i].memsz) return (int)i;
  return -1;
}

// Which segment each allocated section lies in.
int mapsections(Conv *c) {
  c->secseg = (int *)palloc(c->shnum * sizeof(int));
  if (!c->secseg) return fail(c, "out of memory");
  for (uint32_t i = 0; i < c->shnum; i++)
    c->secseg[i] = i > 0 && (sflags(c, i) & SHFALLOC) ? segat(c, saddr(c, i), ssize(c, i)) : -1;
  return 0;
}

// A symbol table section, checked; gives its number of symbols or -1.
long symtab(const Conv *c, uint32_t i) {
  if (i >= c->shnum || stype(c, i) != SHTSYMTAB || sentsize(c, i) != SYMSIZE ||
      !inside(c, soffset(c, i), ssize(c, i)))
    return -1;
  return ssize(c, i) / SYMSIZE;
}

const unsigned char *sym(const Conv *c, uint32_t tab, uint32_t i) {
  return c->elf + soffset(c, tab) + (size_t)i * SYMSIZE;
}

// Where a defined symbol's object is: its section's segment, or for an
// absolute one the segment its value lies in or ends. -1 when none.
int symseg(const Conv *c, const unsigned char *s) {
  uint32_t shndx = rd16(s + 14);
  if (shndx == SHNABS) return segat(c, rd32(s + 4), 0);
  return shndx < c->shnum ? c->secseg[shndx] : -1;
}

// The defined symbol of that name in the first symbol table that has one,
// or none.
const unsigned char *defined(const Conv *c, const char *name) {
  for (uint32_t t = 1; t < c->shnum; t++) {
    long n = stype(c, t) == SHTSYMTAB ? symtab(c, t) : -1;
    for (long i = 1; i < n; i++) {
      const unsigned char *s = sym(c, t, (uint32_t)i);
      if (rd16(s + 14) != SHNUNDEF && strcmp(str(c, slink(c, t), rd32(s)), name) == 0) return s;
    }
  }
  return nullptr;
}

// The entry and the stack top, as object (1-based) and offset.
int startregs(Conv *c, uint32_t *eobj, uint32_t *eoff, uint32_t *sobj, uint32_t *soff) {
  uint32_t entry = rd32(c->elf + 24);
  int e = segat(c, entry, 1);
  if (e < 0) return fail(c, "entry point 0x%08x outside the loaded segments", (unsigned)entry);
  if (!(c->segs[e].flags & PFX))
    return fail(c, "entry point 0x%08x in a segment that is not executable", (unsigned)entry);
  *eobj = (uint32_t)e + 1;
  *eoff = entry - c->segs[e].vaddr;
  const unsigned char *s = defined(c, "_stacktop");
  if (!s) return fail(c, "no symbol _stacktop");
  uint32_t v = rd32(s + 4);
  int g = symseg(c, s);
  if (g < 0 || v < c->segs[g].vaddr || v - c->segs[g].vaddr > c->segs[g].memsz)
    return fail(c, "_stacktop 0x%08x outside the loaded segments", (unsigned)v);
  if (v - c->segs[g].vaddr < LEMINSTACK)
    return fail(c, "_stacktop 0x%08x: less than %u bytes of its segment below it", (unsigned)v,
                (unsigned)LEMINSTACK);
  if (!(c->segs[g].flags & PFW))
    return fail(c, "_stacktop 0x%08x in a segment that is not writable", (unsigned)v);
  *sobj = (uint32_t)g + 1;
  *soff = v - c->segs[g].vaddr;
  return 0;
}

// Turns one relocation of section t (symbols in table tab of nsym) into
// a fixup, none, or a refusal.
int onereloc(Conv *c, uint32_t t, uint32_t tab, uint32_t nsym, const unsigned char *r) {
  uint32_t at = rd32(r), type = rd32(r + 4) & 0xFF, si = rd32(r + 4) >> 8;
  if (type == R386NONE) return 0;
  char buf[32];
  const char *tn = relname(type, buf), *sn = secname(c, t);
  // A call through the PLT of a static link reaches the function itself;
  // GOT + A - P is a relative reference to the GOT's symbol.
  if (type == R386PLT32 || type == R386GOTPC) type = R386PC32;
  if (type != R38632 && type != R386PC32 && type != R386GOTOFF)
    return fail(c, "%s at 0x%08x in %s: relocation type not supported", tn, (unsigned)at, sn);
  int p = c->secseg[t];
  const Seg *ps = p >= 0 ? &c->segs[p] : 0;
  if (!ps || stype(c, t) == SHTNOBITS || at < saddr(c, t) || (uint64_t)at + 4 > (uint64_t)saddr(c, t) + ssize(c, t) ||
      (uint64_t)at + 4 > (uint64_t)ps->vaddr + ps->filesz)
    return fail(c, "%s at 0x%08x in %s: outside the section's bytes", tn, (unsigned)at, sn);
  if (si >= nsym) return fail(c, DAMAGED);
  if (si == 0) {  // no symbol: an absolute value
    if (type == R38632) return 0;
    return fail(c, "%s at 0x%08x in %s: relative reference to an absolute address", tn, (unsigned)at, sn);
  }
  const unsigned char *s = sym(c, tab, si);
  const char *name = str(c, slink(c, tab), rd32(s));
  uint32_t shndx = rd16(s + 14);
  if (type == R386GOTOFF) {
    // S + A - GOT stays as it is wherever the module lands while S lies in
    // the GOT's object; no fixup can say it otherwise.
    if (c->gotseg < 0) return fail(c, "%s at 0x%08x in %s: no symbol _GLOBAL_OFFSET_TABLE_", tn, (unsigned)at, sn);
    int g = shndx == SHNUNDEF || shndx == SHNABS || shndx >= c->shnum ? -1 : c->secseg[shndx];
    if (g != c->gotseg)
      return fail(c, "%s at 0x%08x in %s: symbol '%s' lies outside the GOT's segment", tn, (unsigned)at, sn, name);
    return 0;
  }
  if (shndx == SHNUNDEF) {
    if (s[12] >> 4 == STBWEAK) return 0;  // stays 0, wherever the program lands
    return fail(c, "%s at 0x%08x in %s: undefined symbol '%s'", tn, (unsigned)at, sn, name);
  }
  if (shndx == SHNABS) {
    if (type == R38632) return 0;
    return fail(c, "%s at 0x%08x in %s: relative reference to absolute symbol '%s'", tn, (unsigned)at, sn, name);
  }
  int g = shndx < c->shnum ? c->secseg[shndx] : -1;
  if (g < 0) return fail(c, "%s at 0x%08x in %s: symbol '%s' is in no loaded segment", tn, (unsigned)at, sn, name);
  if (type == R386PC32 && g == p) return 0;  // moves with the place

  // The place holds S+A (R_386_32) or S+A-P (R_386_PC32) at the link's
  // addresses; the target is an offset in the symbol's object.
  uint32_t v = rd32(c->elf + ps->off + (at - ps->vaddr));
  Fix *f = &c->fix[c->nfix++];
  f->obj = (uint32_t)p;
  f->off = at - ps->vaddr;
  f->tobj = (uint32_t)g + 1;
  f->src = type == R38632 ? LESOFF32 : LESREL32;
  // An address folded with a constant (array - 4) may lie outside the
  // symbol's object: the record names the nearer end and adds the rest.
  uint32_t toff = (type == R38632 ? v : v + at + 4) - c->segs[g].vaddr, size = c->segs[g].memsz;
  f->toff = toff <= size ? toff : (int32_t)toff < 0 ? 0 : size;
  f->add = toff - f->toff;
  return 0;
}

// Every relocation of an allocated section becomes a fixup or none.
int relocs(Conv *c) {
  bool any = false;
  uint64_t n = 0;
  for (uint32_t i = 1; i < c->shnum; i++) {
    uint32_t type = stype(c, i);
    if (type != SHTREL && type != SHTRELA) continue;
    any = true;
    uint32_t t = sinfo(c, i);
    if (t >= c->shnum) return fail(c, DAMAGED);
    if (!(sflags(c, t) & SHFALLOC)) continue;
    if (type == SHTRELA) return fail(c, "%s: RELA relocations are not supported", secname(c, i));
    if (sentsize(c, i) != RELSIZE || ssize(c, i) % RELSIZE || !inside(c, soffset(c, i), ssize(c, i)))
      return fail(c, DAMAGED);
    n += ssize(c, i) / RELSIZE;
  }
  if (!any) return fail(c, "linked without --emit-relocs");
  const unsigned char *got = defined(c, "_GLOBAL_OFFSET_TABLE_");
  c->gotseg = got ? symseg(c, got) : -1;
  c->fix = (Fix *)palloc((size_t)(n + 1) * sizeof(Fix));
  if (!c->fix) return fail(c, "out of memory");
  for (uint32_t i = 1; i < c->shnum; i++) {
    uint32_t t = sinfo(c, i);
    if (stype(c, i) != SHTREL || !(sflags(c, t) & SHFALLOC)) continue;
    long nsym = symtab(c, slink(c, i));
    if (nsym < 0) return fail(c, DAMAGED);
    for (uint32_t k = 0; k < ssize(c, i) / RELSIZE; k++)
      if (onereloc(c, t, slink(c, i), (uint32_t)nsym, c->elf + soffset(c, i) + k * RELSIZE) < 0) return -1;
  }
  return 0;
}

// Bytes of the record of a fixup.
uint32_t recsize(const Fix *f) {
  return 4 + (f->tobj > 0xFF ? 2 : 1) + (f->toff > 0xFFFF ? 4 : 2) + (f->add ? 4 : 0);
}

void putrec(unsigned char *r, const Fix *f, int32_t soff) {
  r[0] = f->src;
  r[1] = (unsigned char)(LETINTERNAL | (f->tobj > 0xFF ? LETOBJ16 : 0) | (f->toff > 0xFFFF ? LETOFF32 : 0) |
                         (f->add ? LETADD | LETADD32 : 0));
  wr16(r + 2, (uint32_t)soff & 0xFFFF);
  unsigned char *t = r + 4;
  if (f->tobj > 0xFF) {
    wr16(t, f->tobj);
    t += 2;
  } else {
    *t++ = (unsigned char)f->tobj;
  }
  if (f->toff > 0xFFFF) {
    wr32(t, f->toff);
    t += 4;
  } else {
    wr16(t, f->toff);
    t += 2;
  }
  if (f->add) wr32(t, f->add);
}

// The page of object s that holds object offset off, as a page-map index.
uint32_t pageof(const Conv *c, uint32_t s, uint32_t off) { return c->segs[s].first - 1 + off / LEPAGE; }

int build(Conv *c, unsigned char **out, size_t *outsize) {
  uint32_t eobj = 0, eip = 0, sobj = 0, esp = 0;
  if (startregs(c, &eobj, &eip, &sobj, &esp) < 0) return -1;

  // Stored pages: up to the last nonzero byte or fixup of each segment.
  for (uint32_t i = 0; i < c->nseg; i++) {
    Seg *s = &c->segs[i];
    uint32_t end = s->filesz;
    while (end > 0 && c->elf[s->off + end - 1] == 0) end--;
    s->npages = (uint32_t)(((uint64_t)end + LEPAGE - 1) / LEPAGE);
  }
  for (uint32_t k = 0; k < c->nfix; k++) {
    Seg *s = &c->segs[c->fix[k].obj];
    uint32_t need = (c->fix[k].off + 3) / LEPAGE + 1;
    if (need > s->npages) s->npages = need;
  }
  uint32_t npages = 0;
  for (uint32_t i = 0; i < c->nseg; i++) {
    c->segs[i].first = npages + 1;
    npages += c->segs[i].npages;
  }

  // Records per page, a fixup that crosses into the next page in both.
  c->recs = (uint32_t *)palloc(((size_t)npages + 1) * sizeof(uint32_t));
  if (!c->recs) return fail(c, "out of memory");
  memset(c->recs, 0, ((size_t)npages + 1) * sizeof(uint32_t));
  for (uint32_t k = 0; k < c->nfix; k++) {
    const Fix *f = &c->fix[k];
    uint32_t p = pageof(c, f->obj, f->off);
    c->recs[p] += recsize(f);
    if (f->off % LEPAGE > LEPAGE - 4) c->recs[p + 1] += recsize(f);
  }
  uint64_t recbytes = 0;
  for (uint32_t p = 0; p <= npages; p++) {
    uint32_t n = c->recs[p];
    c->recs[p] = (uint32_t)recbytes;
    recbytes += n;
  }

  uint32_t lastlen = 0;
  for (uint32_t i = 0; i < c->nseg; i++)
    if (c->segs[i].npages > 0) {
      uint32_t rest = c->segs[i].filesz - (c->segs[i].npages - 1) * LEPAGE;
      lastlen = rest < LEPAGE ? rest : LEPAGE;
    }
  uint64_t objtab = LEHDRSIZE;
  uint64_t pmap = objtab + (uint64_t)c->nseg * LEOBJSIZE;
  uint64_t names = pmap + (uint64_t)npages * LEPMSIZE;  // resources (none), then names: one 0 byte
  uint64_t entry = names + 1;                            // the entry table: one 0 byte
  uint64_t fpt = entry + 1;
  uint64_t frt = fpt + ((uint64_t)npages + 1) * 4;
  uint64_t data = frt + recbytes;
  uint64_t total = data + (npages ? (uint64_t)(npages - 1) * LEPAGE + lastlen : 0);
  if (total > 0xFFFFFFFFu) return fail(c, "module too large");

  unsigned char *m = (unsigned char *)palloc((size_t)total);
  if (!m) return fail(c, "out of memory");
  memset(m, 0, (size_t)total);
  m[LESIG] = 'L';
  m[LESIG + 1] = 'E';
  wr16(m + LECPU, LECPU386);
  wr32(m + LEMFLAGS, LEMNOEXTFIX);
  wr32(m + LENPAGES, npages);
  wr32(m + LEEIPOBJ, eobj);
  wr32(m + LEEIP, eip);
  wr32(m + LEESPOBJ, sobj);
  wr32(m + LEESP, esp);
  wr32(m + LEPAGESIZE, LEPAGE);
  wr32(m + LELASTPAGE, lastlen);
  wr32(m + LEFIXSIZE, (uint32_t)(data - fpt));
  wr32(m + LELDRSIZE, (uint32_t)(fpt - objtab));
  wr32(m + LEOBJTAB, (uint32_t)objtab);
  wr32(m + LENOBJ, c->nseg);
  wr32(m + LEPAGEMAP, (uint32_t)pmap);
  wr32(m + LERSRCTAB, (uint32_t)names);
  wr32(m + LERESNAMES, (uint32_t)names);
  wr32(m + LEENTRYTAB, (uint32_t)entry);
  wr32(m + LEFIXPAGES, (uint32_t)fpt);
  wr32(m + LEFIXRECS, (uint32_t)frt);
  wr32(m + LEIMPMOD, (uint32_t)data);
  wr32(m + LEIMPPROC, (uint32_t)data);
  wr32(m + LEDATAPAGES, (uint32_t)data);  // the module stands alone; lebind moves it
  wr32(m + LENPRELOAD, npages);

  unsigned char *page = m + data;
  for (uint32_t i = 0; i < c->nseg; i++) {
    const Seg *s = &c->segs[i];
    unsigned char *o = m + objtab + i * LEOBJSIZE;
    wr32(o + LEOVSIZE, s->memsz);
    wr32(o + LEOBASE, s->vaddr);
    wr32(o + LEOFLAGS, LEOREAD | (s->flags & PFW ? LEOWRITE : 0) | (s->flags & PFX ? LEOEXEC : 0) | LEOBIG |
                           LEOPRELOAD);
    wr32(o + LEOFIRST, s->first);
    wr32(o + LEONPAGES, s->npages);
    for (uint32_t k = 0; k < s->npages; k++) {
      uint32_t n = s->first + k;  // page-map entry n holds stored page n
      unsigned char *e = m + pmap + (n - 1) * LEPMSIZE;
      e[0] = (unsigned char)(n >> 16);
      e[1] = (unsigned char)(n >> 8);
      e[2] = (unsigned char)n;
      uint32_t len = s->filesz - k * LEPAGE < LEPAGE ? s->filesz - k * LEPAGE : LEPAGE;
      memcpy(page, c->elf + s->off + k * LEPAGE, len);  // the last page holds lastlen
      page += LEPAGE;
    }
  }
  for (uint32_t p = 0; p <= npages; p++) wr32(m + fpt + 4 * p, c->recs[p]);
  for (uint32_t k = 0; k < c->nfix; k++) {
    const Fix *f = &c->fix[k];
    uint32_t p = pageof(c, f->obj, f->off);
    int32_t soff = (int32_t)(f->off % LEPAGE);
    putrec(m + frt + c->recs[p], f, soff);
    c->recs[p] += recsize(f);
    if (soff > (int32_t)(LEPAGE - 4)) {
      putrec(m + frt + c->recs[p + 1], f, soff - (int32_t)LEPAGE);
      c->recs[p + 1] += recsize(f);
    }
  }
  *out = m;
  *outsize = (size_t)total;
  return 0;
}

}  // namespace

int elf2le(const unsigned char *elf, size_t size, unsigned char **out, size_t *outsize, char *err) {
  Conv c = {};
  c.elf = elf;
  c.size = size;
  c.err = err;
  err[0] = 0;
  int r = readsegs(&c);
  if (r == 0) r = mapsections(&c);
  if (r == 0) r = relocs(&c);
  if (r == 0) r = build(&c, out, outsize);
  pfree(c.segs);
  pfree(c.secseg);
  pfree(c.fix);
  pfree(c.recs);
  return r;
}
