// Declarations shared by the concatenation tool and the command runner.
#pragma once

// The short program name, inside entry 0 of the argument vector; set once
// by expandargs and never freed. Messages begin with it.
extern char *progname;

// Parses, runs and cleans up one command line. Gives 0 when every command
// was launched, -1 when a launch failed; a line that cannot be parsed ends
// the program with status 99.
int runcmd(const char *line);
