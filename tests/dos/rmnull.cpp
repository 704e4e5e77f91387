// RMNULL: a real-mode program that does nothing: it ends with 0.
#include "../../platform/pcore.h"

int appmain(int, char **) { return 0; }
