/* DOS4GW.EXE: an MZ program of the tiny model. A header of 64 bytes, then
   one image linked at offset 0: the real-mode start-up and hooks first, the
   32-bit code and data after them, then the .bss and the real-mode stack,
   all in one segment; the transfer buffer and the 32-bit code's stacks
   follow in paragraphs of their own.
   The sizes of the stacks and the buffer are those of xdefs.h, which the
   assembly that reserves them includes.
   The header asks DOS for exactly that much memory. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                       /* "MZ" */
    SHORT(_filesize % 512)              /* bytes in the last page */
    SHORT((_filesize + 511) / 512)      /* pages of 512 bytes */
    SHORT(0)                            /* relocations */
    SHORT(4)                            /* header paragraphs */
    SHORT((_end - _imagesize + 15) / 16)  /* min-allocation */
    SHORT((_end - _imagesize + 15) / 16)  /* max-allocation: no more */
    SHORT(0)                            /* SS, relative */
    SHORT(rmstacktop)                   /* SP */
    SHORT(0)                            /* checksum */
    SHORT(_start)                       /* IP */
    SHORT(0)                            /* CS, relative */
    SHORT(0x40)                         /* relocation table */
    SHORT(0)                            /* overlay number */
    . = 0x3C;
    LONG(0)
  }

  .text 0 : AT(0x40)
  {
    *(.text16.start)
    *(.text16)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    _ctors = .;
    *(.init_array*) *(.ctors*)
    _ctorsend = .;
    . = ALIGN(16);
  }
  _imagesize = .;
  _filesize = _imagesize + 0x40;

  /* Cleared at the start, then the real-mode stack, which is not. */
  .bss (NOLOAD) : ALIGN(16)
  {
    _bss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    _bssend = .;
    KEEP(*(.rmstack))
  }
  /* The transfer buffer, in paragraphs of its own past the segment, and
     the stacks of the 32-bit code. */
  .xfer (NOLOAD) : ALIGN(16)
  {
    KEEP(*(.xfer))
    KEEP(*(.stacks))
    _end = .;
  }
  _xferpara = _xfer / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}
ASSERT(_ctorsend == _ctors, "the extender runs no static constructors")
ASSERT(rmstacktop <= 0xFFF0, "the extender's code, data and stacks must fit in 64K")
ASSERT(_xfer % 16 == 0, "the transfer buffer starts a paragraph")
