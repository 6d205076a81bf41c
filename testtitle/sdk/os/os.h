/* Stand-in for the console OS library: start-up, arena, reports, reset and REL linking.
   The runtime replaces most of these with natives; the bodies here are what the title's
   translated code runs where no native sits. */
#ifndef SDK_OS_H
#define SDK_OS_H
#include <stdarg.h>

#include "types.h"

/* Low-memory words the boot code fills. */
#define OS_BASE_CACHED 0x80000000u
#define OS_ARENA_LO_WORD 0x80000030u
#define OS_ARENA_HI_WORD 0x80000034u
#define OS_FST_WORD 0x80000038u
#ifndef OS_MODULE_LIST_HEAD /* a host check of OSLink under qemu-ppc moves the list */
#define OS_MODULE_LIST_HEAD 0x800030C8u
#define OS_MODULE_LIST_TAIL 0x800030CCu
#endif

void OSInit(void);
void OSReport(const char* format, ...);
void OSVReport(const char* format, va_list args);
void OSPanic(const char* file, int line, const char* format, ...);
int OSVFormat(char* out, u32 capacity, const char* format, va_list args);

void* OSGetArenaLo(void);
void* OSGetArenaHi(void);
void OSSetArenaLo(void* lo);
void OSSetArenaHi(void* hi);
void* OSAllocFromArenaLo(u32 size, u32 align);

void OSResetSystem(int reset, u32 code, BOOL force_menu);
/* Libraries name themselves at their initialisation; the title keeps the last few. */
void OSRegisterVersion(const char* id);
/* Audio start-up: hands the DSP its bootstrap program. */
void __OSInitAudioSystem(void);
extern const u8 __OSDSPBootstrap[32];
void* memcpy(void* to, const void* from, u32 length);

/* REL modules. */
typedef struct OSModuleInfo OSModuleInfo;
struct OSModuleInfo {
  u32 id;
  OSModuleInfo* next;
  OSModuleInfo* prev;
  u32 numSections;
  u32 sectionInfoOffset;
  u32 nameOffset;
  u32 nameSize;
  u32 version;
};

typedef struct OSModuleHeader {
  OSModuleInfo info;
  u32 bssSize;
  u32 relOffset;
  u32 impOffset;
  u32 impSize;
  u8 prologSection;
  u8 epilogSection;
  u8 unresolvedSection;
  u8 bssSection;
  u32 prolog;
  u32 epilog;
  u32 unresolved;
  u32 align;    /* version 2 and later */
  u32 bssAlign; /* version 2 and later */
  u32 fixSize;  /* version 3 */
} OSModuleHeader;

typedef struct OSSectionInfo {
  u32 offset; /* bit 0: executable; 0 with a size: the BSS */
  u32 size;
} OSSectionInfo;

typedef struct OSImportInfo {
  u32 id;
  u32 offset;
} OSImportInfo;

typedef struct OSRel {
  u16 offset;
  u8 type;
  u8 section;
  u32 addend;
} OSRel;

#define OS_SECTIONINFO_EXEC 1u
#define OS_SECTIONINFO_OFFSET(o) ((o) & ~1u)

BOOL OSLink(OSModuleInfo* module, void* bss);
BOOL OSUnlink(OSModuleInfo* module);

#endif
