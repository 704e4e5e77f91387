// The statuses the extender ends with when it does not end with its
// program's exit code: the same for the DOS extender and for the host's
// stand-in of it. Plain macros, so that assembly includes them too.
#pragma once

#define XCANTRUN 127  // the file cannot be run, or not enough memory
#define XCPU 126      // no 386, or a CPU mode or machine the extender cannot use
#define XFAULT 125    // a CPU exception ended the program
#define XABORT 124    // Ctrl-C or a critical error ended it
