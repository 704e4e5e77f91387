// qtap.exe on Windows: the launcher and the program linked into one file,
// since Windows can start a program only from a file of its own. Started by
// a user it is the launcher; started by the stand-in (which checks the
// seal below first) it is the program.
#include "bound.h"
#include "launcher.h"
#include "platform.h"

// The program's entry, tool/main.cpp built under that name.
int progmain(int argc, char **argv);

// The seal: IMGMAGIC here, and qbind --seal writes the file's length and
// checksum after it, so that the stand-in runs no file that is not ours or
// that was damaged.
__attribute__((section(".qtapimg"), used)) const unsigned char qtapseal[IMGHDR] = {
    'Q', 'T', 'A', 'P', 'I', 'M', 'G', '2'};

int appmain(int argc, char **argv) {
  if (pimagemode()) return progmain(argc, argv);
  stubmain(argc, argv);
}
