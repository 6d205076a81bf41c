/* Memory card calls; the card itself is a native of the port. */
#include "card/card.h"

void CARDInit(void) {}
s32 CARDMount(s32 chan, void* workArea, CARDCallback detach) { return CARD_RESULT_NOCARD; }
s32 CARDUnmount(s32 chan) { return CARD_RESULT_NOCARD; }
s32 CARDGetSectorSize(s32 chan, u32* size) { return CARD_RESULT_NOCARD; }
s32 CARDCreate(s32 chan, const char* name, u32 size, CARDFileInfo* file) { return CARD_RESULT_NOCARD; }
s32 CARDOpen(s32 chan, const char* name, CARDFileInfo* file) { return CARD_RESULT_NOCARD; }
s32 CARDClose(CARDFileInfo* file) { return CARD_RESULT_NOCARD; }
s32 CARDRead(CARDFileInfo* file, void* buffer, s32 length, s32 offset) { return CARD_RESULT_NOCARD; }
s32 CARDWrite(CARDFileInfo* file, const void* buffer, s32 length, s32 offset) { return CARD_RESULT_NOCARD; }
