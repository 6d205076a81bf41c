/* Stand-in for the disc library: file lookup through the disc's file system table (FST),
   which the boot code leaves in memory, and reads, which need the drive (a native). */
#ifndef SDK_DVD_H
#define SDK_DVD_H
#include "types.h"

typedef struct DVDCommandBlock {
  u8 reserved[0x30];
} DVDCommandBlock;

typedef struct DVDFileInfo DVDFileInfo;
typedef void (*DVDCallback)(s32 result, DVDFileInfo* file);

struct DVDFileInfo {
  DVDCommandBlock cb;
  u32 startAddr; /* byte offset of the file on the disc */
  u32 length;
  DVDCallback callback;
};

typedef void (*DVDCBCallback)(s32 result, DVDCommandBlock* block);

void DVDInit(void);
BOOL DVDReadAbsAsyncPrio(DVDCommandBlock* block, void* addr, s32 length, s32 offset, DVDCBCallback cb, s32 prio);
BOOL DVDCancelAsync(DVDCommandBlock* block, DVDCBCallback cb);
s32 DVDConvertPathToEntrynum(const char* path);
BOOL DVDFastOpen(s32 entrynum, DVDFileInfo* file);
BOOL DVDOpen(const char* path, DVDFileInfo* file);
BOOL DVDClose(DVDFileInfo* file);
s32 DVDReadPrio(DVDFileInfo* file, void* address, s32 length, s32 offset, s32 prio);
#define DVDRead(file, address, length, offset) DVDReadPrio((file), (address), (length), (offset), 2)

#endif
