/* OS start-up and the memory arena. */
#include "os/os.h"

extern u8 __ArenaLo[];

static void* arena_lo;
static void* arena_hi;

#define LOW_WORD(address) (*(volatile u32*)(address))

void OSInit(void) {
  /* The boot code leaves the arena bounds in low memory; 0 means "not set". */
  u32 lo = LOW_WORD(OS_ARENA_LO_WORD);
  u32 hi = LOW_WORD(OS_ARENA_HI_WORD);
  arena_lo = lo ? (void*)lo : (void*)__ArenaLo;
  arena_hi = hi ? (void*)hi : (void*)0x81700000u;
}

void* OSGetArenaLo(void) { return arena_lo; }
void* OSGetArenaHi(void) { return arena_hi; }
void OSSetArenaLo(void* lo) { arena_lo = lo; }
void OSSetArenaHi(void* hi) { arena_hi = hi; }

void* OSAllocFromArenaLo(u32 size, u32 align) {
  u32 start = ((u32)arena_lo + align - 1) & ~(align - 1);
  u32 end = (start + size + align - 1) & ~(align - 1);
  if (end > (u32)arena_hi || end < start) return NULL;
  arena_lo = (void*)end;
  return (void*)start;
}

static const char* volatile s_versions[4];
static volatile u32 s_version_count;

void OSRegisterVersion(const char* id) {
  s_versions[s_version_count & 3u] = id;
  s_version_count = s_version_count + 1;
}

void OSResetSystem(int reset, u32 code, BOOL force_menu) {
  /* Nothing to reset to: the title ends here. */
  for (;;) {
  }
}
