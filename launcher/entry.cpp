// The launcher program's entry, on every platform.
#include "launcher.h"

#include "../platform/pcore.h"

int appmain(int argc, char **argv) { stubmain(argc, argv); }
