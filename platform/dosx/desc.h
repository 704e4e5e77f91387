// Descriptors and gates, built one way for every table of the extender:
// included by its 16-bit start-up and by its 32-bit services alike, so the
// functions are static (a copy for each kind of code).
#pragma once

#include <stdint.h>

#include "xdefs.h"

// Access bytes, and the flags of a segment (its upper nibble of byte 6).
constexpr uint8_t DCODE = 0x9A;  // present, privilege 0, code, readable
constexpr uint8_t DDATA = 0x92;  // present, privilege 0, data, writable
constexpr uint8_t DTSS = 0x89;   // present, privilege 0, an available 32-bit TSS
constexpr uint8_t GINTR = 0x8E;  // present, privilege 0, 32-bit interrupt gate
constexpr uint8_t GTASK = 0x85;  // present, privilege 0, task gate
constexpr uint8_t DPAGES = 0xC;  // the limit counts 4 KiB pages; 32-bit
constexpr uint8_t D32 = 0x4;     // the limit counts bytes; 32-bit
constexpr uint8_t D16 = 0x0;     // the limit counts bytes; 16-bit

// The segment descriptor at d: base, limit (20 bits, in the unit the flags
// name), access byte and flags.
static inline void setdesc(uint8_t *d, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  d[0] = (uint8_t)limit;
  d[1] = (uint8_t)(limit >> 8);
  d[2] = (uint8_t)base;
  d[3] = (uint8_t)(base >> 8);
  d[4] = (uint8_t)(base >> 16);
  d[5] = access;
  d[6] = (uint8_t)((flags << 4) | ((limit >> 16) & 0x0F));
  d[7] = (uint8_t)(base >> 24);
}

// The base of the descriptor at d.
static inline uint32_t descbase(const uint8_t *d) {
  return d[2] | (uint32_t)d[3] << 8 | (uint32_t)d[4] << 16 | (uint32_t)d[7] << 24;
}

// The gate at g: to offset off of selector sel (0 for a task gate).
static inline void setgate(uint8_t *g, uint16_t sel, uint32_t off, uint8_t type) {
  g[0] = (uint8_t)off;
  g[1] = (uint8_t)(off >> 8);
  g[2] = (uint8_t)sel;
  g[3] = (uint8_t)(sel >> 8);
  g[4] = 0;
  g[5] = type;
  g[6] = (uint8_t)(off >> 16);
  g[7] = (uint8_t)(off >> 24);
}
