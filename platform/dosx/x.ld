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
    *(.text16)
    EXCLUDE_FILE(*boot16.cpp.obj *boot16.cpp.o) *(.text .text.*)
    EXCLUDE_FILE(*boot16.cpp.obj *boot16.cpp.o) *(.rodata .rodata.*)
    *(.data .data.*)
    _ctors = .;
    *(.init_array*) *(.ctors*)
    _ctorsend = .;
    . = ALIGN(16);
  }
  /* What only the start-up runs or reads: the real-mode start and
     boot16.cpp's code and constants, last in the file. The transfer buffer
     lies over them, as nothing uses it before the first switch is done,
     but for the VCPI page tables in its upper 8 KiB (boot16.cpp). */
  .boot : ALIGN(16)
  {
    _boot = .;
    *(.text16.start)
    *boot16.cpp.obj(.text .text.* .rodata .rodata.*)
    *boot16.cpp.o(.text .text.* .rodata .rodata.*)
    . = ALIGN(16);
    _bootend = .;
  }
  _imagesize = .;
  _filesize = _imagesize + 0x40;

  /* The transfer buffer, paragraph-aligned, over the start-up's code. */
  .xfer _boot (NOLOAD) :
  {
    KEEP(*(.xfer))
  }
  _xferpara = _xfer / 16;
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
  /* The stacks of the 32-bit code, past the 64 KiB that real-mode code
     reaches when the image is large. */
  .stacks (NOLOAD) : ALIGN(16)
  {
    KEEP(*(.stacks))
    _end = .;
  }

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}
ASSERT(_ctorsend == _ctors, "the extender runs no static constructors")
ASSERT(rmstacktop <= 0xFFF0, "the extender's code, data and stacks must fit in 64K")
ASSERT(_xfer % 16 == 0, "the transfer buffer starts a paragraph")
ASSERT(_xfer == _boot && _bootend - _boot <= 4096, "the start-up lies in the transfer buffer's first 4 KiB, below the VCPI page tables")
ASSERT(_bss >= _xfer + 0x4000, "the transfer buffer ends before the .bss")
