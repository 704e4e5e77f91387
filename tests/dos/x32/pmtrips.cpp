// PMTRIPS: an extended program that makes 1000 DOS calls that take no
// buffer (INT 21h function 19h, the current drive), then ends with the exit
// code 0: each call is one round trip from protected mode to real mode and
// back, so its time beyond PMNULL's is 1000 round trips.
// The count is a static: its address makes the module's one fixup, as
// elf2le takes an ELF file without relocations for one linked without
// --emit-relocs (the debug build's sections have some; the others none).
static volatile int calls;

extern "C" [[noreturn]] void _start() {
  for (calls = 0; calls < 1000; calls++) asm volatile("int $0x21" : : "a"(0x1900) : "memory", "cc");
  asm volatile("int $0x21" : : "a"(0x4C00));
  for (;;) {
  }
}
