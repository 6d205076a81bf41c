/* The drive side of the disc library. Without the drive (a native of the port) each call
   fills the game's command block as the console's library does and reports that nothing
   was queued; the status calls report an idle drive. */
#include "dvd/dvd.h"

#include "os/os.h"

/* Turns each disc request into filled words of the caller's command block and reports FALSE, so
   nothing is queued and the stored callback is not run. The enum gives word indexes: CB_CALLBACK
   at 10 is byte 40, inside the 48-byte block. Cancelling and preparing a reset instead call their
   callback at once, on the caller's stack, before returning. The status calls read two static
   flags, which DVDResume and DVDReset clear. */
enum { CB_COMMAND = 2, CB_STATE = 3, CB_OFFSET = 4, CB_LENGTH = 5, CB_ADDR = 6, CB_TRANSFERRED = 8, CB_CALLBACK = 10 };

typedef void (*DVDCBCallback)(s32 result, DVDCommandBlock* block);

static volatile u32 s_reset_required;

static u32* words(DVDCommandBlock* block) { return (u32*)block; }

/* Lengths and offsets arrive as unsigned words, so a negative value from a caller is stored as its
   bit pattern. */
static BOOL fill(DVDCommandBlock* block, u32 command, void* addr, u32 length, u32 offset, DVDCBCallback cb) {
  u32* w = words(block);
  w[CB_COMMAND] = command;
  w[CB_ADDR] = (u32)addr;
  w[CB_LENGTH] = length;
  w[CB_OFFSET] = offset;
  w[CB_TRANSFERRED] = 0;
  w[CB_CALLBACK] = (u32)cb;
  w[CB_STATE] = 0;
  return FALSE;
}

void __DVDFSInit(void) { *(volatile u32*)OS_FST_WORD = *(volatile u32*)OS_FST_WORD; }

BOOL DVDReadAbsAsyncPrio(DVDCommandBlock* block, void* addr, s32 length, s32 offset, DVDCBCallback cb, s32 prio) {
  (void)prio;
  return fill(block, 1, addr, (u32)length, (u32)offset, cb);
}

BOOL DVDReadAbsAsyncForBS(DVDCommandBlock* block, void* addr, s32 length, s32 offset, DVDCBCallback cb) {
  return fill(block, 4, addr, (u32)length, (u32)offset, cb);
}

BOOL DVDReadDiskID(DVDCommandBlock* block, void* id, DVDCBCallback cb) { return fill(block, 5, id, 32, 0, cb); }

/* Writes its words directly instead of through fill, so the offset and state words keep whatever
   the block held before. */
BOOL DVDInquiryAsync(DVDCommandBlock* block, void* info, DVDCBCallback cb) {
  u32* w = words(block);
  w[CB_COMMAND] = 14;
  w[CB_ADDR] = (u32)info;
  w[CB_LENGTH] = 32;
  w[CB_TRANSFERRED] = 0;
  w[CB_CALLBACK] = (u32)cb;
  return FALSE;
}

BOOL DVDCancelStreamAsync(DVDCommandBlock* block, DVDCBCallback cb) {
  u32* w = words(block);
  w[CB_COMMAND] = 7;
  w[CB_CALLBACK] = (u32)cb;
  return FALSE;
}

static volatile u32 s_paused;

s32 DVDGetDriveStatus(void) { return s_paused ? 8 : 0; }

BOOL DVDCheckDisk(void) { return s_reset_required == 0; }

void DVDResume(void) { s_paused = 0; }

/* A null callback is skipped; either way the result is TRUE. */
BOOL DVDCancelAsync(DVDCommandBlock* block, DVDCBCallback cb) {
  if (cb) cb(0, block);
  return TRUE;
}

void __DVDPrepareResetAsync(DVDCBCallback cb) {
  if (cb) cb(0, NULL);
}

void DVDReset(void) { s_reset_required = 0; }

u32 __OSGetDIConfig(void) { return 0xFF; }
