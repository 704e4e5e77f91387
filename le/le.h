// The LE module format as the 32-bit program uses it: elf2le writes it,
// the extender loads it. Field offsets, flag values, little-endian access
// to byte arrays, and the checks and the fixup applier of le.cpp. Builds on
// the host and freestanding (-m32 -ffreestanding, no C library).
//
// A module, from its header on (all offsets below count from the LE
// header's first byte unless they say otherwise):
//
//   LE header            LEHDRSIZE bytes
//   loader section       object table, object page map, and an empty
//                        resource, resident-name and entry table
//   fixup section        fixup page table, fixup record table
//   data pages           every stored page in page-map order, 4096 bytes
//                        each but the last, which holds LELASTPAGE bytes
//
// The data-pages field (LEDATAPAGES) counts from the start of the FILE, as
// the format says. elf2le writes a module that stands alone (header at file
// offset 0); whoever binds it behind a launcher at file offset L calls
// lebind to add L, so the bound file is an ordinary LE executable too.
// lecheck takes the header's file offset and refuses data pages that lie
// before the end of the fixup section, which an unbound module has.
//
// What the loader does and relies on (and lecheck checks):
//   - the header: "LE", little-endian byte and word order, format level 0,
//     CPU 80386, page size 4096, a program (not a library, loadable, with
//     its internal fixups), 1 to LEMAXOBJ objects, no imported modules (the
//     loader has no other modules to give it);
//   - the loader section starts at the object table and ends at or before
//     the fixup page table, which starts the fixup section; both lie
//     inside the file, and the object table, page map, fixup page table
//     and record table each lie inside their section; the header and both
//     sections, which the loader holds in memory, take at most LEMAXMEM
//     bytes;
//   - each object gets memory of its virtual size rounded up to whole pages
//     (lememsize), zero-filled, at a flat base of the loader's choosing
//     (the relocation base address is not used; a base that is a multiple
//     of 4096 keeps the link's alignment when the segment was page-aligned);
//   - the objects own consecutive runs of the page map, in object order,
//     that together are all of it; an object's page k goes to offset
//     k*4096 of its memory, and an object holds no more pages than its
//     memory; past its stored pages an object stays zero;
//   - each page-map entry names a stored page (1 to LENPAGES) that is a
//     physical page in the file (flags 0); lepage says where;
//   - entry: EIP object, which has the executable flag, and an offset
//     inside it; stack: ESP object, which has the writable flag, and an
//     offset at least LEMINSTACK and at most its virtual size;
//   - fixups: only the records elf2le writes (below), each inside its
//     page's run of the record table, naming an object of the module and
//     an offset in it (at most its virtual size: one past its end is a
//     place too), and fixing 4 bytes that lie inside the virtual size of
//     the page's object. A fixup whose 4 bytes cross a page boundary is
//     listed in both pages (in the second with a negative source offset);
//     each record writes only the bytes that lie in its own page. An
//     address that the compiler folded with a constant (array - 4) may lie
//     outside its object: its record names the object's nearer end and
//     carries the rest as an additive value, taken modulo 2^32.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ------------------------------------------------------------ byte access

// On a little-endian machine a field is one load (the freestanding -Os
// build makes four byte loads of the portable form, which the extender's
// conventional memory pays for).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint32_t rd16(const unsigned char *p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline uint32_t rd32(const unsigned char *p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void wr16(unsigned char *p, uint32_t v) {
  uint16_t w = (uint16_t)v;
  __builtin_memcpy(p, &w, 2);
}
inline void wr32(unsigned char *p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
#else
inline uint32_t rd16(const unsigned char *p) { return p[0] | (uint32_t)p[1] << 8; }
inline uint32_t rd32(const unsigned char *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void wr16(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
inline void wr32(unsigned char *p, uint32_t v) {
  wr16(p, v);
  wr16(p + 2, v >> 16);
}
#endif

// ------------------------------------------------------------- the header

// In the MZ header in front of the module: the LE header's file offset.
constexpr uint32_t LEMZOFF = 0x3C;

constexpr uint32_t LESIG = 0x00;        // 2 bytes "LE"
constexpr uint32_t LEBORD = 0x02;       // byte: byte order, 0 little-endian
constexpr uint32_t LEWORD = 0x03;       // byte: word order, 0 little-endian
constexpr uint32_t LELEVEL = 0x04;      // format level, 0
constexpr uint32_t LECPU = 0x08;        // 16 bits: CPU type
constexpr uint32_t LEOS = 0x0A;         // 16 bits: target system, 0 (not used)
constexpr uint32_t LEMFLAGS = 0x10;     // module flags
constexpr uint32_t LENPAGES = 0x14;     // entries of the page map = stored pages
constexpr uint32_t LEEIPOBJ = 0x18;     // entry: object number (1-based)
constexpr uint32_t LEEIP = 0x1C;        //        offset in it
constexpr uint32_t LEESPOBJ = 0x20;     // stack: object number
constexpr uint32_t LEESP = 0x24;        //        offset in it
constexpr uint32_t LEPAGESIZE = 0x28;
constexpr uint32_t LELASTPAGE = 0x2C;   // bytes of the last stored page, 1 to 4096
constexpr uint32_t LEFIXSIZE = 0x30;    // bytes of the fixup section
constexpr uint32_t LELDRSIZE = 0x38;    // bytes of the loader section
constexpr uint32_t LEOBJTAB = 0x40;     // object table: where, and
constexpr uint32_t LENOBJ = 0x44;       //   how many entries
constexpr uint32_t LEPAGEMAP = 0x48;    // object page map
constexpr uint32_t LERSRCTAB = 0x50;    // resource table (0 entries at 0x54)
constexpr uint32_t LERESNAMES = 0x58;   // resident-name table
constexpr uint32_t LEENTRYTAB = 0x5C;   // entry table
constexpr uint32_t LEFIXPAGES = 0x68;   // fixup page table
constexpr uint32_t LEFIXRECS = 0x6C;    // fixup record table
constexpr uint32_t LEIMPMOD = 0x70;     // imported-module table: where, and
constexpr uint32_t LENIMPMOD = 0x74;    //   how many entries (0)
constexpr uint32_t LEIMPPROC = 0x78;    // imported-procedure table
constexpr uint32_t LEDATAPAGES = 0x80;  // data pages, from the start of the FILE
constexpr uint32_t LENPRELOAD = 0x84;   // preloaded pages
constexpr uint32_t LENONRES = 0x88;     // non-resident names, from the start of the file
constexpr uint32_t LEDEBUG = 0x98;      // debug information, from the start of the file
constexpr uint32_t LEHDRSIZE = 0xB0;    // bytes of the header; the rest are 0

constexpr uint32_t LEPAGE = 4096;       // the only page size
constexpr uint32_t LECPU386 = 2;

// Module flags that make a module something other than a loadable program.
constexpr uint32_t LEMNOINTFIX = 0x0010;  // internal fixups removed
constexpr uint32_t LEMNOEXTFIX = 0x0020;  // no external fixups (written)
constexpr uint32_t LEMNOLOAD = 0x2000;    // not loadable (link errors)
constexpr uint32_t LEMLIBRARY = 0x8000;   // a library module

// ------------------------------------------------------- the object table

constexpr uint32_t LEOBJSIZE = 24;      // bytes of an entry
constexpr uint32_t LEOVSIZE = 0x00;     // virtual size
constexpr uint32_t LEOBASE = 0x04;      // relocation base address (the link's)
constexpr uint32_t LEOFLAGS = 0x08;
constexpr uint32_t LEOFIRST = 0x0C;     // first page-map entry (1-based)
constexpr uint32_t LEONPAGES = 0x10;    // page-map entries

constexpr uint32_t LEOREAD = 0x0001;
constexpr uint32_t LEOWRITE = 0x0002;
constexpr uint32_t LEOEXEC = 0x0004;
constexpr uint32_t LEOPRELOAD = 0x0040;
constexpr uint32_t LEOBIG = 0x2000;     // 32-bit code and stack

constexpr uint32_t LEMAXOBJ = 32;            // objects a module may have
constexpr uint32_t LEMAXMEM = 0x40000000;    // bytes of all objects' memory

// Bytes of its object that the initial ESP leaves below it, at the least.
// The program runs at privilege level 0, so an interrupt or exception
// taken at its first instruction leaves its frame on the program's stack:
// the CPU's EFLAGS, CS and EIP (12 bytes), then the extender's entry adds
// an error code and the vector (8), the general registers (32) and four
// segment registers (16) before it switches to a stack of its own.
constexpr uint32_t LEMINSTACK = 68;

// Memory the loader gives an object of virtual size vsize (at most LEMAXMEM).
inline uint32_t lememsize(uint32_t vsize) { return (vsize + LEPAGE - 1) & ~(LEPAGE - 1); }

// --------------------------------------------------- the object page map

// An LE entry is 4 bytes: the stored page's number (1-based) in 24 bits,
// high byte first, then a flags byte, 0 for a physical page in the file.
constexpr uint32_t LEPMSIZE = 4;
constexpr uint32_t LEPMFLAGS = 3;

inline uint32_t lepmpage(const unsigned char *e) {
  return (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
}

// ----------------------------------------------------------------- fixups

// The fixup page table has LENPAGES + 1 entries of 4 bytes: the records of
// page-map entry i (0-based) are bytes [entry i, entry i+1) of the record
// table. The records elf2le writes, and the only ones the loader takes:
//
//   0  source type: LESOFF32 or LESREL32
//   1  target flags: LETINTERNAL, plus LETOFF32 and LETOBJ16 as needed
//   2  source offset in the page, 16 bits, signed
//   4  target object number: 8 bits, 16 with LETOBJ16
//   .  target offset: 16 bits, 32 with LETOFF32
//   .  additive value, 32 bits, with LETADD and LETADD32 (both or neither)
//
// With T = the target object's base + the target offset + the additive
// value (0 when there is none), and P the flat address of the 4 bytes,
// LESOFF32 stores T and LESREL32 stores T - (P + 4), the displacement of a
// call or jump whose operand ends at P + 4.
constexpr uint32_t LESOFF32 = 0x07;     // 32-bit offset
constexpr uint32_t LESREL32 = 0x08;     // 32-bit self-relative offset
constexpr uint32_t LETINTERNAL = 0x00;  // internal reference
constexpr uint32_t LETADD = 0x04;       // an additive value follows
constexpr uint32_t LETOFF32 = 0x10;     // 32-bit target offset
constexpr uint32_t LETADD32 = 0x20;     // the additive value is 32 bits
constexpr uint32_t LETOBJ16 = 0x40;     // 16-bit object number

// ----------------------------------------------------------- the checks
//
// Each gives 0, or a short reason: "not an LE module", "damaged LE header",
// "not an LE program", "imports other modules", "too many LE objects",
// "damaged object table", "damaged fixup table", "module cut off".

// Checks the header alone: hdr holds the LEHDRSIZE bytes found at file
// offset hdroff of a file of filesize bytes (they need not be valid when
// the header does not fit in the file). Sets *span to the bytes from the
// header's start to the end of the fixup section (at most LEMAXMEM), which
// the loader reads next for lecheck.
const char *lehead(const unsigned char *hdr, uint32_t hdroff, uint32_t filesize, uint32_t *span);

// Checks everything the loader relies on: mod holds span bytes from the
// header's start (as lehead gave), the header lies at file offset hdroff of
// a file of filesize bytes. Every fixup record is checked too.
const char *lecheck(const unsigned char *mod, uint32_t span, uint32_t hdroff, uint32_t filesize);
// All of lecheck but the fixup records, for a loader that leaves those to
// lefixup: a module that passes it is refused by lefixup for a damaged
// record, or fixed up whole.
const char *lelayout(const unsigned char *mod, uint32_t span, uint32_t hdroff, uint32_t filesize);

// Where page-map entry page (0-based) of a checked module lies: its file
// offset and its number of bytes.
void lepage(const unsigned char *mod, uint32_t page, uint32_t *off, uint32_t *len);

// Applies every fixup of a module (mod and span as for lecheck). base[i] is
// the flat address of object i+1 and mem[i] its memory (lememsize of its
// virtual size, the stored pages copied in). Checks the tables and each
// record as it goes and never writes outside an object's memory; a module
// refused here may have been fixed up in part, but one that passed lecheck
// is fixed up whole.
const char *lefixup(const unsigned char *mod, uint32_t span, const uint32_t *base,
                    unsigned char *const *mem);

// Moves the file-relative fields of a module's header (data pages, and the
// non-resident names and debug information where present) by modoff, the
// file offset at which the module is bound. Gives 0, "not an LE module", or
// "module too large" when a field would pass 4 GiB.
const char *lebind(unsigned char *hdr, uint32_t modoff);
