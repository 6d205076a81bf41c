/* Hand-written translator fixtures: text from 0x80003100 (one 16 KiB page per .page section
   group), data after it. */
ENTRY(t_entry)
SECTIONS
{
  . = 0x80003100;
  .text : { *(.text) }
  .data ALIGN(32) : { *(.data) }
  /DISCARD/ : { *(.eh_frame) *(.note*) *(.comment) }
}
