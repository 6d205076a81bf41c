/* The vectors program: text, read-only data, data and BSS in one run of memory from START. */
SECTIONS
{
  . = START;
  .text : { *(.text .text.*) }
  .rodata ALIGN(32) : { *(.rodata .rodata.*) }
  .data ALIGN(32) : { *(.data .data.* .sdata .sdata.*) }
  .got2 ALIGN(4) : { *(.got2) }
  .bss ALIGN(32) : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.eh_frame) *(.note*) *(.comment)}
}
