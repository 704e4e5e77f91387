# Toolchain of the real-mode DOS programs: the machine's g++ makes 16-bit
# code for a 386 or later (-m16), freestanding, linked by ld into an ELF
# image that objcopy turns into the MZ file its linker script describes.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(QTAP_DOS_MODE real)

# -march=i386: the default i686 emits cmov, which DOSBox 0.74 lacks.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fcf-protection=none -mpreferred-stack-boundary=2 -fno-tree-loop-distribute-patterns -fno-threadsafe-statics -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

# There is no C library to link a test program against: the compiler
# check compiles 16-bit code, and a compiler that cannot is refused there.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# ld itself links: the linker script writes the program's header.
set(CMAKE_LINKER ld)
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> -m elf_i386 --no-warn-rwx-segments --gc-sections <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
