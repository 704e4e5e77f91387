// Checks of an LE module and its fixup applier: pure functions over bytes
// in memory, for the extender on DOS and for the host's tests and tools.
// Freestanding: no C library, no allocation. le.h describes the format.
#include "le.h"

namespace {

const char NOTLE[] = "not an LE module";
const char BADHDR[] = "damaged LE header";
const char BADOBJ[] = "damaged object table";
const char BADFIX[] = "damaged fixup table";
const char CUTOFF[] = "module cut off";

// Field f of object o (0-based) of a module whose object table lies inside
// its bytes.
uint32_t objfield(const unsigned char *mod, uint32_t o, uint32_t f) {
  return rd32(mod + rd32(mod + LEOBJTAB) + o * LEOBJSIZE + f);
}

// The tables of a module held in span bytes from its header on: everything
// lecheck checks but the file's extent and the fixup records.
const char *tables(const unsigned char *mod, uint32_t span) {
  uint32_t need;
  const char *why = lehead(mod, 0, span, &need);
  if (why) return why;
  uint32_t nobj = rd32(mod + LENOBJ), npages = rd32(mod + LENPAGES);
  uint64_t objtab = rd32(mod + LEOBJTAB), ldrend = objtab + rd32(mod + LELDRSIZE);
  uint64_t pmap = rd32(mod + LEPAGEMAP);
  uint64_t fpt = rd32(mod + LEFIXPAGES), frt = rd32(mod + LEFIXRECS);
  if (pmap < objtab + (uint64_t)nobj * LEOBJSIZE || pmap + (uint64_t)npages * LEPMSIZE > ldrend ||
      fpt + ((uint64_t)npages + 1) * 4 > frt || frt > need)
    return BADHDR;

  uint32_t last = 0;
  for (uint32_t i = 0; i <= npages; i++) {
    uint32_t at = rd32(mod + fpt + 4 * i);
    if (at < last) return BADFIX;
    last = at;
  }
  if (frt + last > need) return BADFIX;

  uint32_t next = 1;  // the page-map entry the next object must start at
  uint64_t total = 0;
  for (uint32_t o = 0; o < nobj; o++) {
    uint32_t vsize = objfield(mod, o, LEOVSIZE), n = objfield(mod, o, LEONPAGES);
    if (vsize > LEMAXMEM || objfield(mod, o, LEOFIRST) != next || n > lememsize(vsize) / LEPAGE)
      return BADOBJ;
    next += n;
    total += lememsize(vsize);
  }
  if (next - 1 != npages || total > LEMAXMEM) return BADOBJ;
  for (uint32_t i = 0; i < npages; i++) {
    const unsigned char *e = mod + pmap + i * LEPMSIZE;
    uint32_t page = lepmpage(e);
    if (e[LEPMFLAGS] != 0 || page == 0 || page > npages) return BADOBJ;
  }

  // The program starts in code and pushes onto memory it may write.
  uint32_t eo = rd32(mod + LEEIPOBJ), so = rd32(mod + LEESPOBJ), esp = rd32(mod + LEESP);
  if (eo == 0 || eo > nobj || rd32(mod + LEEIP) >= objfield(mod, eo - 1, LEOVSIZE) ||
      !(objfield(mod, eo - 1, LEOFLAGS) & LEOEXEC) || so == 0 || so > nobj || esp < LEMINSTACK ||
      esp > objfield(mod, so - 1, LEOVSIZE) || !(objfield(mod, so - 1, LEOFLAGS) & LEOWRITE))
    return BADHDR;
  return 0;
}

// Walks every fixup record of a module whose tables have passed, checking
// each; with base and mem (as for lefixup) it applies each one as well.
// The sums stay below 2^31 (LEMAXMEM), so 32 bits hold them.
const char *walk(const unsigned char *mod, const uint32_t *base, unsigned char *const *mem) {
  uint32_t nobj = rd32(mod + LENOBJ);
  const unsigned char *fpt = mod + rd32(mod + LEFIXPAGES);
  const unsigned char *frt = mod + rd32(mod + LEFIXRECS);
  uint32_t vsizes[LEMAXOBJ];
  for (uint32_t o = 0; o < nobj; o++) vsizes[o] = objfield(mod, o, LEOVSIZE);
  for (uint32_t o = 0; o < nobj; o++) {
    uint32_t first = objfield(mod, o, LEOFIRST) - 1, n = objfield(mod, o, LEONPAGES);
    for (uint32_t k = 0; k < n; k++) {
      const unsigned char *r = frt + rd32(fpt + 4 * (first + k));
      const unsigned char *end = frt + rd32(fpt + 4 * (first + k + 1));
      uint32_t page = k * LEPAGE;
      while (r < end) {
        // Nearly every record is a 32-bit offset to an object by an 8-bit
        // number and a 16-bit or 32-bit target offset, nothing added,
        // inside its page: those on a short path; any other, or one that is
        // not right, on the full one.
        if (end - r >= 9 && r[0] == LESOFF32 && (r[1] & ~LETOFF32) == 0) {
          uint32_t soff = rd16(r + 2), tobj = r[4], at = page + soff;
          uint32_t toff = r[1] ? rd32(r + 5) : rd16(r + 5);
          if (soff <= LEPAGE - 4 && tobj - 1 < nobj && at + 4 <= vsizes[o] && toff <= vsizes[tobj - 1]) {
            if (base) wr32(mem[o] + at, base[tobj - 1] + toff);
            r += r[1] ? 9 : 7;
            continue;
          }
        }
        if (end - r < 4) return BADFIX;
        unsigned src = r[0], flags = r[1];
        uint32_t add32 = flags & (LETADD | LETADD32);
        if ((src != LESOFF32 && src != LESREL32) || (flags & ~(LETOFF32 | LETOBJ16 | LETADD | LETADD32)) != 0 ||
            (add32 != 0 && add32 != (LETADD | LETADD32)))
          return BADFIX;
        long len = 4 + (flags & LETOBJ16 ? 2 : 1) + (flags & LETOFF32 ? 4 : 2) + (add32 ? 4 : 0);
        if (end - r < len) return BADFIX;
        uint32_t raw = rd16(r + 2);
        int32_t soff = raw < 0x8000 ? (int32_t)raw : (int32_t)raw - 0x10000;
        const unsigned char *t = r + 4;
        uint32_t tobj = flags & LETOBJ16 ? rd16(t) : t[0];
        t += flags & LETOBJ16 ? 2 : 1;
        uint32_t toff = flags & LETOFF32 ? rd32(t) : rd16(t);
        t += flags & LETOFF32 ? 4 : 2;
        uint32_t add = add32 ? rd32(t) : 0;
        // The 4 bytes' offset in the object (page + soff, never below 0).
        uint32_t at = page + (uint32_t)soff;
        if (tobj == 0 || tobj > nobj || soff < -3 || soff >= (int32_t)LEPAGE || (page == 0 && soff < 0) ||
            at + 4 > vsizes[o] || toff > vsizes[tobj - 1])
          return BADFIX;
        if (base) {
          uint32_t v = base[tobj - 1] + toff + add;
          if (src == LESREL32) v -= base[o] + at + 4;
          if (soff >= 0 && soff <= (int32_t)LEPAGE - 4)
            wr32(mem[o] + at, v);
          else
            for (uint32_t b = 0; b < 4; b++, v >>= 8)
              if (at + b >= page && at + b < page + LEPAGE) mem[o][at + b] = (unsigned char)v;
        }
        r += len;
      }
    }
  }
  return 0;
}

}  // namespace

const char *lehead(const unsigned char *hdr, uint32_t hdroff, uint32_t filesize, uint32_t *span) {
  if (hdroff > filesize || filesize - hdroff < LEHDRSIZE || hdr[LESIG] != 'L' || hdr[LESIG + 1] != 'E')
    return NOTLE;
  if (hdr[LEBORD] != 0 || hdr[LEWORD] != 0 || rd32(hdr + LELEVEL) != 0 ||
      rd16(hdr + LECPU) != LECPU386 || rd32(hdr + LEPAGESIZE) != LEPAGE)
    return BADHDR;
  if (rd32(hdr + LEMFLAGS) & (LEMNOINTFIX | LEMNOLOAD | LEMLIBRARY)) return "not an LE program";
  if (rd32(hdr + LENIMPMOD) != 0) return "imports other modules";
  uint32_t nobj = rd32(hdr + LENOBJ);
  if (nobj == 0) return BADHDR;
  if (nobj > LEMAXOBJ) return "too many LE objects";
  uint64_t objtab = rd32(hdr + LEOBJTAB), fpt = rd32(hdr + LEFIXPAGES);
  if (objtab < LEHDRSIZE || objtab + rd32(hdr + LELDRSIZE) > fpt) return BADHDR;
  uint64_t end = fpt + rd32(hdr + LEFIXSIZE);
  if (end > LEMAXMEM) return BADHDR;
  if (end > filesize - hdroff) return CUTOFF;
  *span = (uint32_t)end;
  return 0;
}

const char *lelayout(const unsigned char *mod, uint32_t span, uint32_t hdroff, uint32_t filesize) {
  uint32_t need;
  const char *why = lehead(mod, hdroff, filesize, &need);
  if (why) return why;
  if (span < need) return CUTOFF;
  why = tables(mod, need);
  if (why) return why;
  uint64_t data = rd32(mod + LEDATAPAGES), npages = rd32(mod + LENPAGES);
  uint32_t last = rd32(mod + LELASTPAGE);
  if (data < (uint64_t)hdroff + need) return BADHDR;
  if (npages > 0) {
    if (last == 0 || last > LEPAGE) return BADHDR;
    if (data + (npages - 1) * LEPAGE + last > filesize) return CUTOFF;
  }
  return 0;
}

const char *lecheck(const unsigned char *mod, uint32_t span, uint32_t hdroff, uint32_t filesize) {
  const char *why = lelayout(mod, span, hdroff, filesize);
  return why ? why : walk(mod, 0, 0);
}

void lepage(const unsigned char *mod, uint32_t page, uint32_t *off, uint32_t *len) {
  uint32_t n = lepmpage(mod + rd32(mod + LEPAGEMAP) + page * LEPMSIZE);
  *off = rd32(mod + LEDATAPAGES) + (n - 1) * LEPAGE;
  *len = n == rd32(mod + LENPAGES) ? rd32(mod + LELASTPAGE) : LEPAGE;
}

const char *lefixup(const unsigned char *mod, uint32_t span, const uint32_t *base,
                    unsigned char *const *mem) {
  const char *why = tables(mod, span);
  return why ? why : walk(mod, base, mem);
}

const char *lebind(unsigned char *hdr, uint32_t modoff) {
  if (hdr[LESIG] != 'L' || hdr[LESIG + 1] != 'E') return NOTLE;
  const uint32_t fields[] = {LEDATAPAGES, LENONRES, LEDEBUG};
  for (uint32_t f : fields)
    if (rd32(hdr + f) != 0 && (uint64_t)rd32(hdr + f) + modoff > 0xFFFFFFFFu) return "module too large";
  for (uint32_t f : fields)
    if (rd32(hdr + f) != 0) wr32(hdr + f, rd32(hdr + f) + modoff);
  return 0;
}
