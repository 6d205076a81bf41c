/* Combines one REL module's objects into a relocatable ELF with one section of each kind,
   which the REL writer turns into the module's sections. */
SECTIONS
{
  .text : { *(.text .text.*) }
  .ctors : { *(.ctors) }
  .dtors : { *(.dtors) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.gnu.attributes) }
}
