// The address line A20 without an XMS driver: a20.cpp's way of turning it
// on and off, and the few accesses to the machine it makes, which a20hw.cpp
// gives on DOS and the host test gives with a keyboard controller of its
// own. Builds on the host and freestanding.
#pragma once

#include <stdint.h>

// ------------------------------------------------ the machine (a20hw.cpp)

uint8_t a20in(uint16_t port);           // a byte from an I/O port
void a20out(uint16_t port, uint8_t v);  // a byte to one; port 80h is the delay port
int a20bios(int on);                    // INT 15h AX=2401h (on) or 2400h: 0 when it reports done
int a20on();                            // A20 is on: the wrap test, which leaves memory as it was

// ------------------------------------------------------------- a20.cpp

// Turns A20 on or off: through the BIOS, then the keyboard controller, then
// port 92h, each waited for a bounded time. Gives 0, -1 when it stays as it
// was, -2 when it stays and the keyboard controller did not answer.
int a20raw(int on);
