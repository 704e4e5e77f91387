// PMNULL: an extended program that does nothing: it ends with the exit
// code 0 at once. The code comes from its data through a pointer there, so
// that the module has a fixup as every program has.
namespace {
volatile unsigned char code = 0;
volatile unsigned char *volatile codep = &code;
}  // namespace

extern "C" [[noreturn]] void _start() {
  asm volatile("int $0x21" : : "a"(0x4C00 | *codep));
  for (;;) {
  }
}
