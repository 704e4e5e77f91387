// The buffers of the shared streams (platform/stream.cpp) on DOS, where a
// program shares extended memory with the programs it starts: smaller than
// a host's, and each taken only when its stream is first used, so that a
// program that never reads standard input or opens a file neither holds
// that memory nor has the extender zero it at every start.
#pragma once

#include <stddef.h>

constexpr size_t STDBUF = 32 << 10;   // buffer of standard input
constexpr size_t OUTBUF = 32 << 10;   // buffer of standard output
constexpr size_t FILEBUF = 16 << 10;  // buffer of each named file
// Each buffer is taken from rawalloc at its stream's first use and kept for
// the rest of the run (a named file's slot keeps it for the next file).
constexpr bool BUFHEAP = true;
