/* The ARAM allocator (a stack of block sizes kept in the game's array) and a DMA that has no
   audio memory to reach. ARGetSize follows ARInit, and ARRegisterDMACallback ends where
   ARGetDMAStatus begins: the runtime tells duplicated copies apart by these neighbours. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "ar/ar.h"

static volatile u32 s_initialised;
static volatile u32 s_size;
static volatile u32 s_stack_pointer;
static u32* volatile s_blocks;
static volatile u32 s_free_blocks;
static volatile ARCallback s_callback;
static volatile u32 s_last_type;

u32 ARInit(u32* stack_index_addr, u32 num_entries) {
  if (!s_initialised) {
    s_callback = 0;
    s_stack_pointer = 0x4000;
    s_free_blocks = num_entries;
    s_blocks = stack_index_addr;
    s_size = 0x1000000;
    s_initialised = 1;
  }
  return 0x4000;
}

u32 ARGetSize(void) { return s_size; }

u32 ARAlloc(u32 length) {
  u32 at = s_stack_pointer;
  s_stack_pointer = at + length;
  *s_blocks = length;
  s_blocks = s_blocks + 1;
  s_free_blocks = s_free_blocks - 1;
  return at;
}

u32 ARFree(u32* length) {
  u32 size;
  s_blocks = s_blocks - 1;
  size = *s_blocks;
  if (length) *length = size;
  s_stack_pointer = s_stack_pointer - size;
  s_free_blocks = s_free_blocks + 1;
  return s_stack_pointer;
}

void ARStartDMA(u32 type, u32 mainmem_addr, u32 aram_addr, u32 length) {
  s_last_type = type | (length & 0x1Fu) << 8;
  if (s_callback) s_callback();
}

ARCallback ARRegisterDMACallback(ARCallback callback) {
  ARCallback old = s_callback;
  s_callback = callback;
  return old;
}

u32 ARGetDMAStatus(void) { return s_last_type & 0x200u; }
