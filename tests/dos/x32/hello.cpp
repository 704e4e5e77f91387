// The smallest extended program: writes a line and ends with status 7. The
// line is reached through a pointer in its data, so that the module has
// fixups (the damaged-module cases break them).
namespace {
const char msg[] = "hello from protected mode\r\n";
const char *volatile line = msg;
}  // namespace

extern "C" [[noreturn]] void _start() {
  unsigned r;
  asm volatile("int $0x21" : "=a"(r) : "a"(0x4000), "b"(1), "c"(sizeof msg - 1), "d"(line) : "memory");
  asm volatile("int $0x21" : : "a"(0x4C07));
  for (;;) {
  }
}
