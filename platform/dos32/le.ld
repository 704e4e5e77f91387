/* A 32-bit DOS program: an ELF executable whose two loadable segments,
   code and data, become the objects of its LE module (elf2le). The link
   keeps its relocations (ld -q) for the module's fixups. The stack ends the
   data object; _stacktop is the module's initial ESP. */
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
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = 0x10000;
  .text : { *(.text.start) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(4096);
  .data : { *(.data .data.*) } :data
  .bss (NOLOAD) : {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    . += STACKSIZE;
    _stacktop = .;
  } :data
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) *(.init_array*) *(.ctors*) }
}
