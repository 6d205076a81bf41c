/* The title's memory layout, as the DOL loader places it: start-up code in .init at
   0x80003100, the main text after it, then the data sections, then one BSS range that also
   holds the stack. Every output section starts on 32 bytes so that the DOL's padded
   sections never overlap. */
ENTRY(__start)

SECTIONS
{
  . = 0x80003100;
  .init : { KEEP(*(.init)) }
  .text ALIGN(32) : { *(.text .text.*) }
  .ctors ALIGN(32) : { KEEP(*(.ctors)) }
  .dtors ALIGN(32) : { KEEP(*(.dtors)) }
  .rodata ALIGN(32) : { *(.rodata .rodata.*) }
  .data ALIGN(32) : { *(.data .data.*) }
  .got2 ALIGN(32) : { *(.got2) }
  .sdata ALIGN(32) : { *(.sdata .sdata.*) }
  _SDA_BASE_ = ADDR(.sdata) + 0x8000;
  .sdata2 ALIGN(32) : { *(.sdata2 .sdata2.*) }
  _SDA2_BASE_ = ADDR(.sdata2) + 0x8000;

  .sbss ALIGN(32) : { *(.sbss .sbss.* .scommon) }
  .sbss2 : { *(.sbss2 .sbss2.*) }
  .bss : {
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(32);
    _stack_end = .;
    . += 0x10000;
    _stack_addr = .;
  }
  . = ALIGN(32);
  __ArenaLo = .;

  .got : { *(.got) }
  .plt : { *(.plt) }
  .glink : { *(.glink) }
  .iplt : { *(.iplt) }
  .rela.dyn : { *(.rela.*) }
  ASSERT(SIZEOF(.got) == 0 && SIZEOF(.plt) == 0 && SIZEOF(.glink) == 0 && SIZEOF(.iplt) == 0 &&
         SIZEOF(.rela.dyn) == 0, "the title must not need dynamic linking")

  /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.gnu.attributes) *(.fixup) }
}
