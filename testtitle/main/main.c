/* The test title's main program. Every step prints what it did through OSReport, in a fixed
   order, so a run of the translated title can be compared line by line. */
#include "card/card.h"
#include "dvd/dvd.h"
#include "kernels.h"
#include "main/title.h"
#include "os/os.h"
#include "vi/vi.h"

void title_paired_kernel(const float* in, float* out);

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

static void read_message(void) {
  u32 length, i, sum = 0;
  const u8* text = (const u8*)read_disc_file("/data/message.txt", &length);
  if (!text) return;
  for (i = 0; i < length; ++i) sum = sum * 31 + text[i];
  OSReport("disc: /data/message.txt %u bytes, sum %08X\n", length, sum);
}

static u8 card_work[CARD_WORKAREA_SIZE] __attribute__((aligned(32)));
static u8 save_data[8192] __attribute__((aligned(32)));

static void save_to_card(void) {
  CARDFileInfo file;
  u32 i;
  s32 result = CARDMount(0, card_work, NULL);
  OSReport("card: mount %d\n", result);
  if (result != CARD_RESULT_READY) return;
  for (i = 0; i < sizeof save_data; ++i) save_data[i] = (u8)(i * 7 + 1);
  result = CARDCreate(0, "ztte_save", sizeof save_data, &file);
  if (result == CARD_RESULT_EXIST) result = CARDOpen(0, "ztte_save", &file);
  OSReport("card: open %d\n", result);
  if (result == CARD_RESULT_READY) {
    OSReport("card: write %d\n", CARDWrite(&file, save_data, sizeof save_data, 0));
    CARDClose(&file);
  }
  CARDUnmount(0);
}

int main(void) {
  int i;
  OSInit();
  DVDInit();
  VIInit();
  CARDInit();
  OSReport("ZTTE01 test title: start\n");
  kernels_run_all();
  run_paired();
  run_module("/rel/relmod.rel", 1000);
  run_module("/rel/relasm.rel", 0);
  read_message();
  save_to_card();
  for (i = 0; i < 3; ++i) VIWaitForRetrace();
  OSReport("vi: waited for 3 retraces\n");
  OSReport("ZTTE01 test title: end\n");
  OSResetSystem(0, 0, FALSE);
  return 0;
}
