/* The rest of the memory card calls. Without a card (no native) each reports
   CARD_RESULT_NOCARD (CARD_RESULT_FATAL_ERROR for a bad channel), and an asynchronous call
   never calls back. */
#include "card/card.h"

#ifndef CARD_RESULT_FATAL_ERROR
#define CARD_RESULT_FATAL_ERROR (-128)
#endif

/* Volatile keeps these stores in the compiled body although nothing in this file reads them back. */
static volatile s32 s_last_chan;
/* Static, so separate from the word of the same name in card.c: 1 to 15 land here, 101 to 108
   there. */
static volatile s32 s_last_call;

/* Remembers which call came last: the stored number also keeps every body distinct. */
static s32 no_card(s32 chan, s32 call) {
  s_last_chan = chan;
  s_last_call = call;
  /* Channel 0 or 1 gives -3; channel 2 or -1 gives -128. */
  return chan == 0 || chan == 1 ? CARD_RESULT_NOCARD : CARD_RESULT_FATAL_ERROR;
}

s32 CARDProbeEx(s32 chan, s32* memSize, s32* sectorSize) {
  /* Either pointer may be null; the sizes are cleared even when the channel turns out to be bad. */
  if (memSize) *memSize = 0;
  if (sectorSize) *sectorSize = 0;
  return no_card(chan, 1);
}
s32 CARDMountAsync(s32 chan, void* workArea, CARDCallback detach, CARDCallback attach) {
  return no_card(chan, 2);
}
s32 CARDCheckExAsync(s32 chan, s32* xferBytes, CARDCallback cb) {
  if (xferBytes) *xferBytes = 0;
  return no_card(chan, 3);
}
s32 CARDCheck(s32 chan) { return no_card(chan, 4); }
s32 __CARDFormatRegionAsync(s32 chan, s32 region, CARDCallback cb) { return no_card(chan, 5); }
s32 CARDFormat(s32 chan) { return no_card(chan, 6); }
s32 CARDFreeBlocks(s32 chan, s32* bytesNotUsed, s32* filesNotUsed) {
  if (bytesNotUsed) *bytesNotUsed = 0;
  if (filesNotUsed) *filesNotUsed = 0;
  return no_card(chan, 7);
}
s32 CARDCreateAsync(s32 chan, const char* name, u32 size, CARDFileInfo* file, CARDCallback cb) {
  /* Needs a non-null record. The -1 makes a later CARDReadAsync on it return -128 instead of -3. */
  file->chan = -1;
  return no_card(chan, 8);
}
s32 CARDReadAsync(CARDFileInfo* file, void* buffer, s32 length, s32 offset, CARDCallback cb) {
  /* The requested length is recorded though no data moves; unlike the write below, offset stays as
     it was. */
  file->length = length;
  return no_card(file->chan, 9);
}
s32 CARDWriteAsync(CARDFileInfo* file, const void* buffer, s32 length, s32 offset, CARDCallback cb) {
  file->length = length;
  file->offset = offset;
  return no_card(file->chan, 10);
}
s32 CARDDeleteAsync(s32 chan, const char* name, CARDCallback cb) { return no_card(chan, 11); }
s32 CARDDelete(s32 chan, const char* name) { return no_card(chan, 12); }
s32 CARDGetStatus(s32 chan, s32 fileNo, void* stat) {
  /* Valid file numbers are 0 to 126. Number 127 returns -128 without reaching no_card, so the last
     call and channel stay unchanged. */
  return fileNo < 0 || fileNo >= 127 ? CARD_RESULT_FATAL_ERROR : no_card(chan, 13);
}
s32 CARDSetStatusAsync(s32 chan, s32 fileNo, void* stat, CARDCallback cb) {
  return fileNo < 0 || fileNo >= 127 ? CARD_RESULT_FATAL_ERROR : no_card(chan, 14);
}
s32 CARDSetStatus(s32 chan, s32 fileNo, void* stat) {
  /* The file number is tested before the channel, so only a valid one records call 15. */
  return fileNo < 0 || fileNo >= 127 ? CARD_RESULT_FATAL_ERROR : no_card(chan, 15);
}
