/* Stand-in for the memory card library. Without a card (no native) every call reports
   CARD_RESULT_NOCARD. */
#ifndef SDK_CARD_H
#define SDK_CARD_H
#include "types.h"

/* READY is the only code here that is not negative, so a sign test treats BUSY like the failures. */
#define CARD_RESULT_READY 0
#define CARD_RESULT_BUSY (-1)
#define CARD_RESULT_WRONGDEVICE (-2)
#define CARD_RESULT_NOCARD (-3)
#define CARD_RESULT_NOFILE (-4)
#define CARD_RESULT_EXIST (-7)
/* 40960 bytes. */
#define CARD_WORKAREA_SIZE (5 * 8 * 1024)

/* CARDReadAsync and CARDWriteAsync have no channel parameter and take it from chan, so the record
   must be filled in before either call. */
typedef struct CARDFileInfo {
  s32 chan;
  s32 fileNo;
  s32 offset;
  s32 length;
  u16 iBlock;
  u16 reserved;
} CARDFileInfo;

/* Mount's detach and attach notices share this type with the completion callbacks. */
typedef void (*CARDCallback)(s32 chan, s32 result);

void CARDInit(void);
s32 CARDMount(s32 chan, void* workArea, CARDCallback detach);
s32 CARDUnmount(s32 chan);
s32 CARDGetSectorSize(s32 chan, u32* size);
s32 CARDCreate(s32 chan, const char* name, u32 size, CARDFileInfo* file);
s32 CARDOpen(s32 chan, const char* name, CARDFileInfo* file);
s32 CARDClose(CARDFileInfo* file);
s32 CARDRead(CARDFileInfo* file, void* buffer, s32 length, s32 offset);
s32 CARDWrite(CARDFileInfo* file, const void* buffer, s32 length, s32 offset);

#endif
