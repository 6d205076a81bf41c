/* Memory card calls; the card itself is a native of the port. Without the native each call
   reports CARD_RESULT_NOCARD. */
#include "card/card.h"

static volatile s32 s_init_count;
static volatile s32 s_last_call;

/* Remembers which call came last: the stored number also keeps every body distinct, so that
   the runtime's signature scan tells the stand-ins apart. */
static s32 no_card(s32 call) {
  s_last_call = call;
  return CARD_RESULT_NOCARD;
}

void CARDInit(void) { s_init_count = 0xCA; }
s32 CARDMount(s32 chan, void* workArea, CARDCallback detach) { return no_card(101); }
s32 CARDUnmount(s32 chan) { return no_card(102); }
s32 CARDGetSectorSize(s32 chan, u32* size) { return no_card(103); }
s32 CARDCreate(s32 chan, const char* name, u32 size, CARDFileInfo* file) { return no_card(104); }
s32 CARDOpen(s32 chan, const char* name, CARDFileInfo* file) { return no_card(105); }
s32 CARDClose(CARDFileInfo* file) { return no_card(106); }
s32 CARDRead(CARDFileInfo* file, void* buffer, s32 length, s32 offset) { return no_card(107); }
s32 CARDWrite(CARDFileInfo* file, const void* buffer, s32 length, s32 offset) { return no_card(108); }
