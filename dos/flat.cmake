# Toolchain of the 32-bit DOS programs and of the extender that runs them:
# the machine's g++ makes freestanding 32-bit code for a 386 (no C library,
# no floating point), linked by ld by each target's linker script: an LE
# program's ELF with its relocations kept, or the extender's MZ image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(QTAP_DOS_MODE flat)

# The compiler's own headers (stddef.h, stdint.h, stdarg.h) and none of the
# host's C library: the DOS runtime's headers are added by the project.
execute_process(COMMAND g++ -m32 -print-file-name=include OUTPUT_VARIABLE gccinclude
  OUTPUT_STRIP_TRAILING_WHITESPACE)
# -march=i386: the default i686 emits cmov, which DOSBox 0.74 lacks. -g: the
# ELF files keep their debug information for addr2line and gdb; the MZ image
# and the LE modules carry none of it.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem ${gccinclude} -m32 -march=i386 -O2 -g -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fcf-protection=none -mgeneral-regs-only -mpreferred-stack-boundary=2 -fno-threadsafe-statics -ffunction-sections -fdata-sections -DQTAP_DOS32=1")
set(CMAKE_ASM_FLAGS_INIT "-m32 -march=i386")

set(CMAKE_LINKER ld)
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> -m elf_i386 --no-warn-rwx-segments --gc-sections <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")

# There is no C library to link a test program against: the compiler
# check compiles 32-bit code, and a compiler that cannot is refused there.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
