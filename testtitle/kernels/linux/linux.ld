/* Static Linux executable for qemu-ppc with the title's small-data model. .lowmem holds
   words the console keeps in low memory, for host checks of SDK code (empty otherwise). */
ENTRY(_start)

SECTIONS
{
  . = 0x10000000 + SIZEOF_HEADERS;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(0x10000) + (. & 0xFFFF);
  .data : { *(.data .data.*) }
  .got2 : { *(.got2) }
  .sdata : { *(.sdata .sdata.*) }
  _SDA_BASE_ = ADDR(.sdata) + 0x8000;
  .sdata2 : { *(.sdata2 .sdata2.*) }
  _SDA2_BASE_ = ADDR(.sdata2) + 0x8000;
  .sbss : { *(.sbss .sbss.* .scommon) }
  .sbss2 : { *(.sbss2 .sbss2.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  .lowmem 0x10F00000 (NOLOAD) : { *(.lowmem) }
  /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.gnu.attributes) *(.fixup) }
}
