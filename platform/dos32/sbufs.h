// The buffers of the shared streams (platform/stream.cpp) on DOS, where a
// program shares extended memory with the programs it starts: smaller than
// a host's, and a named file's taken only when it is needed.
#pragma once

#include <stddef.h>

constexpr size_t STDBUF = 32 << 10;   // buffer of standard input
constexpr size_t OUTBUF = 32 << 10;   // buffer of standard output
constexpr size_t FILEBUF = 16 << 10;  // buffer of each named file
// A named file's buffer is taken from rawalloc when its slot is first used,
// and kept for the next file.
constexpr bool FILEHEAP = true;
