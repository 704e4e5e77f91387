/* A DOS MZ executable in the tiny model: a header of 64 bytes (4
   paragraphs, so that the doubleword at 0x3C exists), then one load image
   linked at offset 0, with CS = DS = SS = the load segment. No relocations.
   The stack follows the .bss; min-allocation covers both. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

STACKSIZE = 0x800;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                       /* "MZ" */
    SHORT(_filesize % 512)              /* bytes in the last page */
    SHORT((_filesize + 511) / 512)      /* pages of 512 bytes */
    SHORT(0)                            /* relocations */
    SHORT(4)                            /* header paragraphs */
    SHORT((_stacktop - _imagesize + 15) / 16)  /* min-allocation */
    SHORT(0xFFFF)                       /* max-allocation */
    SHORT(0)                            /* SS, relative */
    SHORT(_stacktop)                    /* SP */
    SHORT(0)                            /* checksum */
    SHORT(_start)                       /* IP */
    SHORT(0)                            /* CS, relative */
    SHORT(0x40)                         /* relocation table */
    SHORT(0)                            /* overlay number */
    . = 0x3C;
    LONG(0)                             /* offset of a bound module */
  }

  .text 0 : AT(0x40)
  {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    _ctors = .;
    *(.init_array*) *(.ctors*)
    _ctorsend = .;
    . = ALIGN(2);
  }
  _imagesize = .;
  _filesize = _imagesize + 0x40;

  .bss (NOLOAD) : ALIGN(2)
  {
    _bss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    _bssend = .;
    . += STACKSIZE;
    . = ALIGN(16);
    _stacktop = .;
  }
  /* Paragraphs of the program's memory block: PSP, image, data and stack. */
  _paras = 0x10 + _stacktop / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}
ASSERT(_ctorsend == _ctors, "the DOS start-up runs no static constructors")
PROVIDE(tramp = 0);
PROVIDE(trampend = 0);
ASSERT(trampend - tramp <= 0x180, "the trampoline leaves its stack too little room")
ASSERT(_stacktop <= 0xFFF0, "a DOS program of the tiny model must fit in 64K")
