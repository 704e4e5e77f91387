// The extender's A20 switching (platform/dosx/a20.cpp) on the host, against
// the fake machine: a BIOS that does it, fails or says done and does
// nothing; a keyboard controller that answers late, never, not at all, or
// holds stale bytes; port 92h there or not. Time passes only with writes to
// the delay port, as if the CPU were infinitely fast, so a wait that counts
// reads alone ends at once. The wrap test reads the memory that A20 folds.
#include <gtest/gtest.h>

#include "machine.h"

namespace {

TEST(A20, WaysInOrderEachWaitBoundedByTime) {
  struct Row {
    const char *name;
    void (*setup)(Machine &);
    int on, want;
    const char *log;
  } rows[] = {
      {"the BIOS does it", [](Machine &k) { k.bios = BWORKS; }, 1, 0, " bios"},
      {"the controller after a BIOS without the function", [](Machine &) {}, 1, 0, " bios cmd:D1 data:DF"},
      {"the controller after a BIOS that says done and does nothing", [](Machine &k) { k.bios = BLIES; }, 1, 0,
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
      {"off through the BIOS", [](Machine &k) { k.bios = BWORKS; }, 0, 0, " bios"},
      {"off through the controller", [](Machine &) {}, 0, 0, " bios cmd:D1 data:DD"},
      {"off through port 92h", [](Machine &k) { k.kbc = false, k.port92 = 0x42; }, 0, 0, " bios 92:40"},
  };
  for (const Row &r : rows) {
    fresh(MRAW);
    m.bios = BFAILS;
    m.a20 = m.want = !r.on;
    r.setup(m);
    EXPECT_EQ(a20raw(r.on), r.want) << r.name;
    EXPECT_EQ(m.portlog, r.log) << r.name;
    EXPECT_TRUE(m.faults.empty()) << r.name << ": " << leftover();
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
  fresh(MRAW);
  m.bios = BFAILS;
  m.deaf = true;
  EXPECT_EQ(a20raw(1), 0);
  EXPECT_GE(m.now, 100000);
  fresh(MRAW);
  m.bios = BFAILS;
  m.kbc = false;
  EXPECT_EQ(a20raw(1), 0);
  EXPECT_LT(m.now, 10);
}

}  // namespace
