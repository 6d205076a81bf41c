/* The OS's part of audio start-up: the 128 bytes at 0x81000000 are kept below the arena's top
   and the DSP's bootstrap program is put in their place for the DSP to fetch (the runtime's
   native hands the program to audio memory instead). Also the byte copy it uses. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "os/os.h"

#define DSP_BOOT_AREA ((u8*)0x81000000u)
#define DSP_SAVED_BYTES 128u

const u8 __OSDSPBootstrap[32] __attribute__((aligned(32))) = "zarn stand-in DSP bootstrap";

/* Not inlined: the runtime finds the bootstrap program as the source of the second call. */
__attribute__((noinline)) void* memcpy(void* to, const void* from, u32 length) {
  u8* d = (u8*)to;
  const u8* s = (const u8*)from;
  while (length--) *d++ = *s++;
  return to;
}

void __OSInitAudioSystem(void) {
  u8* top = (u8*)OSGetArenaHi();
  memcpy(top - DSP_SAVED_BYTES, DSP_BOOT_AREA, DSP_SAVED_BYTES);
  memcpy(DSP_BOOT_AREA, __OSDSPBootstrap, sizeof __OSDSPBootstrap);
}
