/* The test title's main program. Every step prints what it did through OSReport, in a fixed
   order, so a run of the translated title can be compared line by line. */
#include "card/card.h"
#include "dvd/dvd.h"
#include "kernels.h"
#include "main/title.h"
#include "os/os.h"
#include "thread/thread.h"
#include "vi/vi.h"

void title_paired_kernel(const float* in, float* out);
void __OSInterruptInit(void); /* stand-in SDK, thread/interrupt.c */

/* Two seconds of video fields: long enough for scripted input to press and release. */
#define PAD_FIELDS 120

void kernel_print(const char* line) { OSReport("%s", line); }

static const char* ready_name;
static TitleModuleFunction ready_function;

void title_module_ready(const char* name, TitleModuleFunction function) {
  ready_name = name;
  ready_function = function;
}

static void run_paired(void) {
  static const float in[6] = {1.5f, -2.25f, 3.0f, 0.5f, 4.0f, 8.0f};
  float out[12];
  union {
    float f;
    u32 u;
  } v;
  int i;
  title_paired_kernel(in, out);
  for (i = 0; i < 12; ++i) {
    v.f = out[i];
    OSReport("paired %d %08X\n", i, v.u);
  }
}

/* Reads a whole disc file into the arena; NULL when it is absent or unreadable. */
static void* read_disc_file(const char* path, u32* length) {
  DVDFileInfo file;
  void* buffer;
  u32 rounded;
  if (!DVDOpen(path, &file)) {
    OSReport("disc: %s not found\n", path);
    return NULL;
  }
  rounded = (file.length + 31) & ~31u;
  buffer = OSAllocFromArenaLo(rounded, 32);
  if (!buffer || DVDRead(&file, buffer, (s32)rounded, 0) < (s32)file.length) {
    OSReport("disc: cannot read %s (%u bytes)\n", path, file.length);
    DVDClose(&file);
    return NULL;
  }
  DVDClose(&file);
  *length = file.length;
  return buffer;
}

static void run_module(const char* path, u32 argument) {
  u32 length;
  OSModuleHeader* module = (OSModuleHeader*)read_disc_file(path, &length);
  void* bss;
  if (!module) return;
  bss = OSAllocFromArenaLo(module->bssSize ? module->bssSize : 32, 64);
  if (!OSLink(&module->info, bss)) {
    OSReport("rel: OSLink of %s failed\n", path);
    return;
  }
  ready_function = NULL;
  ((void (*)(void))module->prolog)();
  if (!ready_function) {
    OSReport("rel: %s did not register a function\n", path);
  } else {
    OSReport("rel: %s(%u) = %08X\n", ready_name, argument, ready_function(argument));
  }
  if (module->epilog) ((void (*)(void))module->epilog)();
  OSReport("rel: unlink %s: %d\n", path, OSUnlink(&module->info));
}

/* Reads a disc file and prints its size and a sum of its bytes, naming it `shown`. */
static void report_disc_file(const char* path, const char* shown) {
  u32 length, i, sum = 0;
  const u8* text = (const u8*)read_disc_file(path, &length);
  if (!text) return;
  for (i = 0; i < length; ++i) sum = sum * 31 + text[i];
  OSReport("disc: %s %u bytes, sum %08X\n", shown, length, sum);
}

/* Files and folders under Shift-JIS names, as a Japanese disc has them. The second byte of
   ソ and 表 is 0x5C and that of ポ is 0x7C (the ASCII backslash and vertical bar), yet each
   pair is one character: the extractor and the lookup must both read it so. Printed under
   their UTF-8 names. */
static void read_shift_jis_names(void) {
  static const char* const names[][2] = {
      {"/data/\x83\x5c\x83\x74\x83\x67/\x95\x5c\x8e\xa6", "/data/ソフト/表示"},
      {"/data/\x95\x5c\x8e\xa6/\x83\x7c\x81\x5b\x83\x59", "/data/表示/ポーズ"},
      {"/data/\x83\x7c\x81\x5b\x83\x59/\x83\x5c\x83\x74\x83\x67", "/data/ポーズ/ソフト"},
      {"/data/\x83\x5c\x83\x74\x83\x67/pause_\x83\x7c\x81\x5b\x83\x59-\x95\x5c\x8e\xa6.txt",
       "/data/ソフト/pause_ポーズ-表示.txt"},
  };
  u32 i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) report_disc_file(names[i][0], names[i][1]);
}

static volatile s32 cancel_result = -99;
static void on_cancel(s32 result, DVDCommandBlock* block) {
  (void)block;
  cancel_result = result;
}

/* Cancelling a read that has already ended only calls the callback back, from inside the
   native: the scheduler stays off until that native returns. */
static void cancel_finished_read(void) {
  static u8 buffer[32] __attribute__((aligned(32)));
  DVDFileInfo file;
  if (!DVDOpen("/data/message.txt", &file)) return;
  DVDRead(&file, buffer, 32, 0);
  DVDCancelAsync(&file.cb, on_cancel);
  OSReport("disc: cancelling the finished read calls back with %d\n", (int)cancel_result);
  DVDClose(&file);
}

static u8 card_work[CARD_WORKAREA_SIZE] __attribute__((aligned(32)));
static u8 save_data[8192] __attribute__((aligned(32)));

/* The save: a magic word, the number of the run that wrote it, then a fixed pattern. Each run
   loads what the previous one saved, prints it, and saves with its own run number. */
#define SAVE_MAGIC 0x5A545453u /* "ZTTS" */
#define SAVE_PATTERN_AT 8u

static u32 save_word(u32 at) {
  return (u32)save_data[at] << 24 | (u32)save_data[at + 1] << 16 | (u32)save_data[at + 2] << 8 | save_data[at + 3];
}

static void set_save_word(u32 at, u32 value) {
  save_data[at] = (u8)(value >> 24);
  save_data[at + 1] = (u8)(value >> 16);
  save_data[at + 2] = (u8)(value >> 8);
  save_data[at + 3] = (u8)value;
}

/* The run number of the save just read, 0 when it is not this title's save. */
static u32 check_save(void) {
  u32 i, sum = 0;
  for (i = SAVE_PATTERN_AT; i < sizeof save_data; ++i) {
    if (save_data[i] != (u8)(i * 7 + 1)) return 0;
    sum = sum * 31 + save_data[i];
  }
  if (save_word(0) != SAVE_MAGIC) return 0;
  OSReport("card: pattern sum %08X\n", sum);
  return save_word(4);
}

/* Leaves the card mounted for the game; FALSE when it could not be mounted. */
static BOOL save_to_card(void) {
  CARDFileInfo file;
  u32 i, previous = 0;
  s32 result = CARDMount(0, card_work, NULL);
  OSReport("card: mount %d\n", result);
  if (result != CARD_RESULT_READY) return FALSE;
  result = CARDOpen(0, "ztte_save", &file);
  if (result == CARD_RESULT_READY) {
    result = CARDRead(&file, save_data, sizeof save_data, 0);
    previous = result == CARD_RESULT_READY ? check_save() : 0;
    if (previous)
      OSReport("card: loaded the save of run %u\n", previous);
    else
      OSReport("card: the save is unreadable or not this title's (read %d)\n", result);
  } else if (result == CARD_RESULT_NOFILE) {
    OSReport("card: no save yet\n");
    result = CARDCreate(0, "ztte_save", sizeof save_data, &file);
    OSReport("card: create %d\n", result);
  } else {
    OSReport("card: open %d\n", result);
  }
  if (result == CARD_RESULT_READY) {
    set_save_word(0, SAVE_MAGIC);
    set_save_word(4, previous + 1);
    for (i = SAVE_PATTERN_AT; i < sizeof save_data; ++i) save_data[i] = (u8)(i * 7 + 1);
    OSReport("card: saved run %u: %d\n", previous + 1, CARDWrite(&file, save_data, sizeof save_data, 0));
    CARDClose(&file);
  }
  return TRUE;
}

int main(void) {
  int i;
  BOOL mounted;
  OSTime start;
  OSInit();
  /* What the console's OSInit does before the game runs: interrupts set up, the caller made
     the default thread, then interrupts enabled (the boot leaves MSR[EE] clear). */
  __OSInterruptInit();
  __OSThreadInit();
  OSRestoreInterrupts(TRUE);
  DVDInit();
  VIInit();
  CARDInit();
  OSReport("ZTTE01 test title: start\n");
  kernels_run_all();
  run_paired();
  run_module("/rel/relmod.rel", 1000);
  run_module("/rel/relasm.rel", 0);
  report_disc_file("/data/message.txt", "/data/message.txt");
  read_shift_jis_names();
  cancel_finished_read();
  title_threads();
  mounted = save_to_card();
  title_pad(PAD_FIELDS);
  title_audio();
  title_gx();
  /* The card stays mounted from the save above through the game, which keeps its own file;
     the game draws with GX as the graphics program set it up. */
  title_game();
  if (mounted) OSReport("card: unmount %d\n", CARDUnmount(0));
  /* From one retrace to the third after it: three whole video fields of time base. */
  VIWaitForRetrace();
  start = OSGetTime();
  for (i = 0; i < 3; ++i) VIWaitForRetrace();
  OSReport("vi: waited for 3 retraces, %u ticks\n", (u32)(OSGetTime() - start));
  OSReport("ZTTE01 test title: end\n");
  OSResetSystem(0, 0, FALSE);
  return 0;
}
