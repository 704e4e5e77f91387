// The buffers of the shared streams (platform/stream.cpp) on Windows: as on
// the Linux host, large enough that a copy makes few ReadFile and WriteFile
// calls, and all in the program's image.
#pragma once

#include <stddef.h>

constexpr size_t STDBUF = 1 << 17;  // buffer of standard input
// 64 KiB, the buffer of an anonymous pipe that a write fills in one go.
constexpr size_t OUTBUF = 1 << 16;   // buffer of standard output
constexpr size_t FILEBUF = 1 << 17;  // buffer of each named file
// Every buffer is its stream's own, in the image.
constexpr bool BUFHEAP = false;
