// PMPAD: PMNULL with 24,000 bytes more of stored data and no fixup more:
// its start beyond PMNULL's is what a larger module costs to read and
// copy into its memory.
namespace {
volatile unsigned char code = 0;

constexpr unsigned PADSIZE = 24000;
struct Pad {
  unsigned char b[PADSIZE];
};
// Bytes that no page of zeros can stand for.
constexpr Pad makepad() {
  Pad p{};
  for (unsigned i = 0; i < PADSIZE; i++) p.b[i] = (unsigned char)(i * 37 + 11);
  return p;
}
const Pad pad = makepad();
}  // namespace

extern "C" [[noreturn]] void _start() {
  asm volatile("int $0x21" : : "a"(0x4C00 | code), "r"(&pad));
  for (;;) {
  }
}
