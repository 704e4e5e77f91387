// PMRT: a program on the 32-bit runtime that does nothing: its start beyond
// PMNULL's is the runtime's own (its zeroed buffers, the argument vector,
// the streams) and the loading of its code.
#include "pcore.h"

int appmain(int, char **) { return 0; }
