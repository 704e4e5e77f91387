// The launcher program's entry, on every platform.
#include "stub.h"

#include "../platform/stub.h"

int appmain(int argc, char **argv) { stubmain(argc, argv); }
