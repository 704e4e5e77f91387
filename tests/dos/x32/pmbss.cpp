// PMBSS: PMNULL with 100 KiB of zeroed data that no stored page holds, as
// much as the runtime's buffers take: its start beyond PMNULL's is the
// extender's zeroing of that memory.
namespace {
volatile unsigned char code = 0;
unsigned char zeroed[100 << 10];
}

extern "C" [[noreturn]] void _start() {
  asm volatile("int $0x21" : : "a"(0x4C00 | code), "r"(zeroed));
  for (;;) {
  }
}
