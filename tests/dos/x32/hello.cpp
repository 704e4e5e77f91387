// The smallest extended program: writes a line and ends with status 7.
extern "C" [[noreturn]] void _start() {
  static const char msg[] = "hello from protected mode\r\n";
  unsigned r;
  asm volatile("int $0x21" : "=a"(r) : "a"(0x4000), "b"(1), "c"(sizeof msg - 1), "d"(msg) : "memory");
  asm volatile("int $0x21" : : "a"(0x4C07));
  for (;;) {
  }
}
