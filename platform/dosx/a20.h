// The address line A20 without an XMS driver: a20.cpp's way of turning it
// on and off and of telling whether it is on. It reaches the machine
// through mach.h only: the ports, the BIOS's INT 15h, flat memory.
#pragma once

// A20 is on: the wrap test, which leaves memory as it was.
int a20on();
// Turns A20 on or off: through the BIOS, then the keyboard controller, then
// port 92h, each waited for a bounded time. Gives 0, -1 when it stays as it
// was, -2 when it stays and the keyboard controller did not answer.
int a20raw(int on);
