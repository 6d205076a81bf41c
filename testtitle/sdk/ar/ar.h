/* Stand-in for the audio-memory (ARAM) library: a stack allocator over the 16 MiB of audio
   memory and the DMA between RAM and ARAM. The runtime replaces these with natives that copy
   at once; without them there is no audio memory and a DMA moves nothing. */
#ifndef SDK_AR_H
#define SDK_AR_H
#include "types.h"

typedef void (*ARCallback)(void);

#define AR_MRAM_TO_ARAM 0u
#define AR_ARAM_TO_MRAM 1u

u32 ARInit(u32* stack_index_addr, u32 num_entries);
u32 ARGetSize(void);
u32 ARAlloc(u32 length);
u32 ARFree(u32* length);
void ARStartDMA(u32 type, u32 mainmem_addr, u32 aram_addr, u32 length);
ARCallback ARRegisterDMACallback(ARCallback callback);
u32 ARGetDMAStatus(void);

#endif
