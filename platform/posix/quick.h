// The quick start of the launcher and of the extender stand-in on an
// x86-64 Linux host: code that runs at the program's entry, before the C
// library has set itself up, and takes the common road with raw system
// calls. When anything is not as that road needs it, it returns, and the
// program starts as usual, through the C library, with the stack as the
// system gave it: the full code then does the same work again and says
// what went wrong. Nothing here may need the C library: no call into it,
// no errno, no stack canary (the thread's data is not set up yet), no
// copy loop that the compiler would turn into a call of memcpy. The files
// that include this are built with the flags that promise so.
#pragma once

#include <asm/unistd.h>
#include <linux/auxvec.h>

// A system call; gives its result, minus the error number on failure.
inline long qsys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                 long f = 0) {
  long r;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(r)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return r;
}

// What the system gives a program at its entry, read off the stack.
struct Qentry {
  int argc;
  char **argv;
  char **envp;
  const unsigned long *auxv;  // pairs of type and value, up to AT_NULL
};

inline void qentry(long *sp, Qentry *e) {
  e->argc = (int)sp[0];
  e->argv = (char **)(sp + 1);
  e->envp = e->argv + e->argc + 1;
  char **p = e->envp;
  while (*p) p++;
  e->auxv = (const unsigned long *)(p + 1);
}

inline unsigned long qaux(const Qentry *e, unsigned long type) {
  for (const unsigned long *a = e->auxv; a[0] != AT_NULL; a += 2)
    if (a[0] == type) return a[1];
  return 0;
}

// The entry NAME of a program: calls FN with the stack as the system gave
// it; when FN returns, the program starts at the C library's own entry
// with the stack and the registers of the start as they were.
#define QUICKENTRY(name, fn)                 \
  __asm__(".text\n"                          \
          ".globl " #name "\n"               \
          ".type " #name ", @function\n"     \
          #name ":\n"                        \
          "  mov %rsp, %r12\n"               \
          "  mov %rdx, %r13\n"               \
          "  mov %rsp, %rdi\n"               \
          "  and $-16, %rsp\n"               \
          "  call " #fn "\n"                 \
          "  mov %r12, %rsp\n"               \
          "  mov %r13, %rdx\n"               \
          "  jmp _start\n")
