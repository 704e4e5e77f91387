// PMFIX: PMNULL with 400 fixups more (a table of pointers, 1.6 KB): its
// start beyond PMNULL's is what the loader's fixups cost, with the little
// the larger module adds.
namespace {
volatile unsigned char code = 0;

constexpr unsigned NPTRS = 400;
int vals[NPTRS];
struct Ptrs {
  int *p[NPTRS];
};
constexpr Ptrs makeptrs() {
  Ptrs t{};
  for (unsigned i = 0; i < NPTRS; i++) t.p[i] = &vals[i];
  return t;
}
const Ptrs ptrs = makeptrs();
}  // namespace

extern "C" [[noreturn]] void _start() {
  asm volatile("int $0x21" : : "a"(0x4C00 | code), "r"(&ptrs));
  for (;;) {
  }
}
