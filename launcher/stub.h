// The launcher: the front program of the qtap file. It checks for a math
// coprocessor and starts the extender with the path of its own file.
#pragma once

constexpr int NXARGV = 128;  // slots of the extender's argument vector
constexpr unsigned MAXTAIL = 126;  // characters of a DOS command tail

// Ends the process: with the extender's exit code, or 1 to 3 for the
// launcher's own failures. In the direct way it does not come back at all.
[[noreturn]] void stubmain(int argc, char **argv);
// True when the BIOS equipment word reports a math coprocessor.
int hasfpu();
// Deletes "DidAzi.tmp", ignoring any failure; runs as an exit handler.
void rmtmp();
