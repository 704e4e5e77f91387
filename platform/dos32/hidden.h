// Included first in every 32-bit DOS program's sources: every symbol, the
// ones only declared too, is the program's own, so that position-independent
// code reaches it relative to itself and the module needs no fixup for it.
#pragma GCC visibility push(hidden)
