/* Disc file lookup and reads. */
#include "dvd/dvd.h"

#include "os/os.h"
#include "thread/thread.h"

typedef struct FstEntry {
  u32 type_name; /* type in the top byte (0 file, 1 folder), name offset below */
  u32 offset;    /* file: disc offset; folder: parent index */
  u32 size;      /* file: length; folder: index after its last entry */
} FstEntry;

static const FstEntry* fst(void) { return *(const FstEntry* volatile*)OS_FST_WORD; }

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

/* Compares one path component with an FST name, ignoring case as the console does. */
static BOOL same_name(const char* component, u32 length, const char* name) {
  u32 i;
  for (i = 0; i < length; ++i)
    if (name[i] == 0 || lower(name[i]) != lower(component[i])) return FALSE;
  return name[length] == 0;
}

/* Counts of the calls that do nothing without the drive; the stored words also keep these
   bodies distinct from every other empty stand-in, so the signature scan tells them apart. */
static volatile s32 s_init_count;
static volatile s32 s_close_count;

void DVDInit(void) { s_init_count = 0xD1; }

s32 DVDConvertPathToEntrynum(const char* path) {
  const FstEntry* table = fst();
  const char* names;
  u32 dir = 0;
  if (!table || !path) return -1;
  names = (const char*)(table + table[0].size);
  while (*path == '/') ++path;
  while (*path) {
    u32 length = 0, i;
    BOOL found = FALSE;
    while (path[length] && path[length] != '/') ++length;
    for (i = dir + 1; i < table[dir].size;) {
      if (same_name(path, length, names + (table[i].type_name & 0x00FFFFFFu))) {
        found = TRUE;
        break;
      }
      i = (table[i].type_name >> 24) ? table[i].size : i + 1;
    }
    if (!found) return -1;
    path += length;
    while (*path == '/') ++path;
    if (*path && !(table[i].type_name >> 24)) return -1; /* a file used as a folder */
    dir = i;
  }
  return (s32)dir;
}

BOOL DVDFastOpen(s32 entrynum, DVDFileInfo* file) {
  const FstEntry* table = fst();
  if (!table || entrynum <= 0 || (u32)entrynum >= table[0].size) return FALSE;
  if (table[entrynum].type_name >> 24) return FALSE;
  file->startAddr = table[entrynum].offset;
  file->length = table[entrynum].size;
  file->callback = NULL;
  return TRUE;
}

BOOL DVDOpen(const char* path, DVDFileInfo* file) {
  return DVDFastOpen(DVDConvertPathToEntrynum(path), file);
}

BOOL DVDClose(DVDFileInfo* file) {
  s_close_count = s_close_count + 1;
  return TRUE;
}

/* Command block words the synchronous read waits on: the state (0 done, -1 failed, 10
   cancelled) and the number of bytes transferred. */
enum { CB_STATE = 3, CB_TRANSFERRED = 8, STATE_END = 0, STATE_FATAL = -1, STATE_CANCELED = 10 };

static OSThreadQueue s_read_waiters;

static void wake_reader(s32 result, DVDCommandBlock* block) { OSWakeupThread(&s_read_waiters); }

/* A synchronous read as the console's library does it: the absolute read is queued with a
   callback that wakes the caller, which sleeps until the block reaches a final state. */
s32 DVDReadPrio(DVDFileInfo* file, void* address, s32 length, s32 offset, s32 prio) {
  volatile s32* words = (volatile s32*)&file->cb;
  s32 result;
  BOOL enabled;
  if (offset < 0 || length < 0 || (u32)offset > file->length) return -1;
  if (!DVDReadAbsAsyncPrio(&file->cb, address, length, (s32)(file->startAddr + (u32)offset), wake_reader, prio))
    return -1; /* nothing was queued: no drive */
  enabled = OSDisableInterrupts();
  for (;;) {
    s32 state = words[CB_STATE];
    if (state == STATE_END) {
      result = words[CB_TRANSFERRED];
      break;
    }
    if (state == STATE_FATAL) {
      result = -1;
      break;
    }
    if (state == STATE_CANCELED) {
      result = -3;
      break;
    }
    OSSleepThread(&s_read_waiters);
  }
  OSRestoreInterrupts(enabled);
  return result;
}
