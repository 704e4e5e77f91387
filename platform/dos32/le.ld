/* A 32-bit DOS program: an ELF executable whose one loadable segment (code,
   data, the GOT, the .bss and the stack) becomes the single object of its LE
   module (elf2le). The code is position-independent and every symbol the
   program's own (hidden.h), so that it reaches code and data relative to
   itself: in one object that holds wherever the module lands, and only the
   addresses stored in data tables take fixups, which the extender applies at
   every start. The link keeps its relocations (ld -q) for those fixups. The
   stack ends the object; _stacktop is the module's initial ESP. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* The deepest call chain of these programs takes about 6 KiB of stack
   (gcc -fstack-usage with -fcallgraph-info: the runner's, through its
   parse and a message; no recursion), and the extender serves an
   interrupt on the program's flat stack with under 1 KiB more: 32 KiB
   leaves four times that. Every page here is memory that each program
   takes for the whole of its run, and a nested program's too. */
STACKSIZE = 0x8000;

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0x10000;
  .text : { *(.text.start) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .got : { *(.got) *(.got.plt) } :image
  .data : { *(.data .data.*) } :image
  .bss (NOLOAD) : {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    . += STACKSIZE;
    _stacktop = .;
  } :image
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) *(.init_array*) *(.ctors*) }
}
