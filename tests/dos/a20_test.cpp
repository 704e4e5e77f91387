// The extender's A20 switching (platform/dosx/a20.cpp) on the host, against
// a machine of the test's own: a BIOS that does it, fails or says done and
// does nothing; a keyboard controller that answers late, never, not at
// all, or holds stale bytes; port 92h there or not. Time passes only with
// writes to the delay port, as if the CPU were infinitely fast, so a wait
// that counts reads alone ends at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dosx/a20.h"

namespace {

enum Bios { WORKS, FAILS, LIES };

struct Machine {
  // how it behaves
  Bios bios = FAILS;
  bool kbc = true;    // a keyboard controller is there (else its status reads FFh)
  bool deaf = false;  // it never takes a byte
  bool wired = true;  // its output port drives A20
  long late = 0;      // delay-port rounds it takes to take each byte
  int stale = 0;      // bytes waiting in its output buffer; it takes nothing meanwhile
  bool fast = true;   // port 92h is there
  uint8_t port92 = 0x40;
  long settle = 0;    // rounds A20 takes to follow a change
  // what happens
  long now = 0;       // delay-port writes so far
  long busy = 0;      // the controller takes our last byte at this time
  bool cmd = false;   // D1h came: the next data byte is for the output port
  bool a20 = false, want = false;
  long at = 0;        // A20 becomes want at this time
  std::string log;
};

Machine m;

void set(bool on) {
  m.want = on;
  m.at = m.now + m.settle;
}

bool taking() { return m.deaf || m.stale > 0 || m.now < m.busy; }

void note(const char *what, uint8_t v) {
  char b[16];
  snprintf(b, sizeof b, " %s:%02X", what, v);
  m.log += b;
}

}  // namespace

uint8_t a20in(uint16_t port) {
  switch (port) {
    case 0x64:
      return m.kbc ? (uint8_t)((m.stale > 0 ? 1 : 0) | (taking() ? 2 : 0)) : 0xFF;
    case 0x60:
      if (m.stale > 0) m.stale--;
      return 0xAA;
    case 0x92:
      return m.fast ? m.port92 : 0xFF;
  }
  ADD_FAILURE() << "in from port " << port;
  return 0xFF;
}

void a20out(uint16_t port, uint8_t v) {
  switch (port) {
    case 0x80:
      m.now++;
      return;
    case 0x64:
    case 0x60:
      if (!m.kbc) return;
      if (taking()) ADD_FAILURE() << "a byte written while the controller is busy";
      note(port == 0x64 ? "cmd" : "data", v);
      m.busy = m.now + m.late;
      if (port == 0x60 && m.cmd && m.wired) set(v & 2);
      m.cmd = port == 0x64 && v == 0xD1;
      return;
    case 0x92:
      note("92", v);
      if (v & 1) ADD_FAILURE() << "port 92h written with its reset bit";
      if (m.fast) {
        m.port92 = v;
        set(v & 2);
      }
      return;
  }
  ADD_FAILURE() << "out to port " << port;
}

int a20bios(int on) {
  m.log += " bios";
  if (m.bios == FAILS) return -1;
  if (m.bios == WORKS) set(on);
  return 0;
}

int a20on() {
  if (m.now >= m.at) m.a20 = m.want;
  return m.a20;
}

namespace {

TEST(A20, WaysInOrderEachWaitBoundedByTime) {
  struct Row {
    const char *name;
    void (*setup)(Machine &);
    int on, want;
    const char *log;
  } rows[] = {
      {"the BIOS does it", [](Machine &k) { k.bios = WORKS; }, 1, 0, " bios"},
      {"the controller after a BIOS without the function", [](Machine &) {}, 1, 0, " bios cmd:D1 data:DF"},
      {"the controller after a BIOS that says done and does nothing", [](Machine &k) { k.bios = LIES; }, 1, 0,
       " bios cmd:D1 data:DF"},
      {"a controller 50 ms late with each byte", [](Machine &k) { k.late = 50000; }, 1, 0, " bios cmd:D1 data:DF"},
      {"A20 50 ms late to follow", [](Machine &k) { k.settle = 50000; }, 1, 0, " bios cmd:D1 data:DF"},
      {"stale bytes read away first", [](Machine &k) { k.stale = 3; }, 1, 0, " bios cmd:D1 data:DF"},
      {"no controller: port 92h, its other bits kept", [](Machine &k) { k.kbc = false; }, 1, 0, " bios 92:42"},
      {"a controller that never answers: port 92h", [](Machine &k) { k.deaf = true; }, 1, 0, " bios 92:42"},
      {"a controller whose port does nothing: port 92h", [](Machine &k) { k.wired = false; }, 1, 0,
       " bios cmd:D1 data:DF 92:42"},
      {"port 92h written with its reset bit clear", [](Machine &k) { k.kbc = false, k.port92 = 0x01; }, 1, 0,
       " bios 92:02"},
      {"a controller that never answers, no port 92h",
       [](Machine &k) {
         k.deaf = true;
         k.fast = false;
       },
       1, -2, " bios"},
      {"nothing moves the line",
       [](Machine &k) {
         k.wired = false;
         k.fast = false;
       },
       1, -1, " bios cmd:D1 data:DF"},
      {"off through the BIOS", [](Machine &k) { k.bios = WORKS; }, 0, 0, " bios"},
      {"off through the controller", [](Machine &) {}, 0, 0, " bios cmd:D1 data:DD"},
      {"off through port 92h", [](Machine &k) { k.kbc = false, k.port92 = 0x42; }, 0, 0, " bios 92:40"},
  };
  for (const Row &r : rows) {
    m = Machine();
    m.a20 = m.want = !r.on;
    r.setup(m);
    EXPECT_EQ(a20raw(r.on), r.want) << r.name;
    EXPECT_EQ(m.log, r.log) << r.name;
    EXPECT_EQ(a20on(), r.want == 0 ? r.on : !r.on) << r.name;
    EXPECT_EQ(m.stale, 0) << r.name;
    // Each wait lasts at least 0.1 s and all of them a few seconds at most
    // (a round is a delay-port write: about 1 us).
    EXPECT_LT(m.now, 2000000) << r.name;
  }
}

// A controller that never answers is waited for as long on every machine,
// at least 0.1 s of delay-port rounds, before the next way is tried; a
// status of FFh says there is none, and nothing is waited for.
TEST(A20, ADeafControllerIsWaitedForByTime) {
  m = Machine();
  m.deaf = true;
  EXPECT_EQ(a20raw(1), 0);
  EXPECT_GE(m.now, 100000);
  m = Machine();
  m.kbc = false;
  EXPECT_EQ(a20raw(1), 0);
  EXPECT_LT(m.now, 10);
}

}  // namespace
