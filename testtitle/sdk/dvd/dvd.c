/* Disc file lookup and reads. */
#include "dvd/dvd.h"

#include "os/os.h"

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

void DVDInit(void) {}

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

BOOL DVDClose(DVDFileInfo* file) { return TRUE; }

s32 DVDReadPrio(DVDFileInfo* file, void* address, s32 length, s32 offset, s32 prio) {
  /* Reading needs the drive; without it nothing is read. */
  return -1;
}
