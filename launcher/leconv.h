// The conversion of the 32-bit program's ELF executable (linked with its
// relocations kept) into an LE module as le.h describes it. elf2le is the
// tool around it.
#pragma once

#include <stddef.h>

constexpr size_t LEERRMAX = 256;  // bytes of a conversion's message, its NUL included

// Converts the ELF image elf[0, size). Gives 0 and the module in *out (from
// palloc; the caller frees it) and its size in *outsize, or -1 and a
// one-line message in err (LEERRMAX bytes) that names what was refused.
//
// Each PT_LOAD segment becomes one object: readable, writable and
// executable as its flags say, 32-bit, preloaded; relocation base address
// its link address, virtual size its memory size. An object's pages are its
// file bytes, up to the last page that holds a nonzero byte or a fixup. The
// entry is e_entry, in an executable segment; the stack top is the symbol
// _stacktop, in a writable one. Every REL section of an allocated section
// gives the fixups: R_386_32 a 32-bit offset to the symbol's object,
// R_386_PC32 across objects a self-relative one; nothing for R_386_NONE, a
// PC32 inside its object, an absolute or a weak undefined symbol. A target
// outside the symbol's object (a folded constant) names the object's
// nearer end with an additive value for the rest.
int elf2le(const unsigned char *elf, size_t size, unsigned char **out, size_t *outsize, char *err);
