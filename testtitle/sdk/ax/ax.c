/* The AX client: the DSP task of the microcode, the voices' parameter blocks, the command list
   of each 5 ms frame and the double-buffered output handed to the audio DMA. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "ax/ax.h"

#include "ai/ai.h"
#include "dsp/dsp.h"
#include "thread/thread.h"

/* The microcode image, written at build time (its IRAM hash is the AX microcode's). */
extern const unsigned char ax_dsp_ucode[];
extern const unsigned int ax_dsp_ucode_size;

/* Parameter block words (the DSP's layout). */
enum {
  PB_NEXT = 0, PB_SRC_TYPE = 4, PB_MIXER_CONTROL = 6, PB_RUNNING = 7, PB_MAIN_L = 9, PB_MAIN_R = 11,
  PB_VOLUME = 50, PB_LOOP = 55, PB_FORMAT = 56, PB_LOOP_ADDRESS = 57, PB_END_ADDRESS = 59,
  PB_CURRENT_ADDRESS = 61, PB_COEFS = 63, PB_GAIN = 79, PB_PRED_SCALE = 80, PB_YN1 = 81, PB_YN2 = 82,
  PB_RATIO = 83, PB_LOOP_PRED_SCALE = 90, PB_LOOP_YN1 = 91, PB_LOOP_YN2 = 92,
};
#define MIX_MAIN_LR 0x3u
#define LIST_SIZE_MAIL 0xBABE0000u
#define DSP_INIT_VECTOR 0x0010u
#define OUTPUT_BYTES (AX_FRAME_SAMPLES * 4u)

enum { CMD_SETUP = 0, CMD_PB_ADDR = 2, CMD_PROCESS = 3, CMD_OUTPUT = 14, CMD_END = 15 };
#define LIST_WORDS 13u

static AXPB s_pbs[AX_MAX_VOICES] __attribute__((aligned(32)));
static AXVPB s_voices[AX_MAX_VOICES];
static u16 s_lists[2][16] __attribute__((aligned(32)));
static u8 s_output[2][OUTPUT_BYTES] __attribute__((aligned(32)));
static s32 s_surround[AX_FRAME_SAMPLES] __attribute__((aligned(32)));
static u8 s_setup[64] __attribute__((aligned(32))); /* nine records of start 0: silent buffers */
static DSPTaskInfo s_task;
static volatile u32 s_ready, s_list_pending, s_frames, s_current;
static AXUserCallback volatile s_user_callback;

static void put32(u16* words, u32 value) {
  words[0] = (u16)(value >> 16);
  words[1] = (u16)value;
}

static void build_list(u16* w, u32 output) {
  AXPB* first = 0;
  u32 i;
  for (i = 0; i < AX_MAX_VOICES && !first; ++i)
    if (s_voices[i].in_use) first = s_voices[i].pb;
  w[0] = CMD_SETUP;
  put32(w + 1, (u32)s_setup);
  /* Without a voice the list still mixes silence: PB_ADDR 0 makes PROCESS do nothing. */
  w[3] = CMD_PB_ADDR;
  put32(w + 4, (u32)first);
  w[6] = CMD_PROCESS;
  w[7] = CMD_OUTPUT;
  put32(w + 8, (u32)s_surround);
  put32(w + 10, output);
  w[12] = CMD_END;
}

/* Every audio DMA interrupt: the buffer mixed last time plays from now on, the next one is
   mixed while it plays. A frame whose previous list is still with the DSP is skipped. */
static void ax_dma_callback(void) {
  u32 b = s_current ^ 1u;
  if (s_list_pending) return;
  s_current = b;
  AIInitDMA((u32)s_output[b], OUTPUT_BYTES);
  build_list(s_lists[b], (u32)s_output[b]);
  s_list_pending = 1;
  while (DSPCheckMailToDSP()) {
  }
  DSPSendMailToDSP(LIST_SIZE_MAIL | LIST_WORDS);
  while (DSPCheckMailToDSP()) {
  }
  DSPSendMailToDSP((u32)s_lists[b]);
  s_frames = s_frames + 1;
  if (s_user_callback) s_user_callback();
}

static void ax_task_init(void* task) { s_ready = 1; }
/* The DSP yielded after a list and was told to go on with the next one. */
static void ax_task_resume(void* task) { s_list_pending = 0; }
static void ax_task_done(void* task) { s_ready = 0; }
static void ax_task_request(void* task) {}

/* Links every voice in use into the DSP's voice list, in index order. */
static void link_voices(void) {
  AXPB* next = 0;
  int i;
  for (i = AX_MAX_VOICES - 1; i >= 0; --i) {
    if (!s_voices[i].in_use) continue;
    put32(&s_voices[i].pb->word[PB_NEXT], (u32)next);
    next = s_voices[i].pb;
  }
}

void AXInit(void) {
  u32 i;
  for (i = 0; i < AX_MAX_VOICES; ++i) {
    s_voices[i].pb = &s_pbs[i];
    s_voices[i].index = i;
    s_voices[i].in_use = 0;
  }
  s_task.priority = 0;
  s_task.iram_mmem_addr = (void*)ax_dsp_ucode;
  s_task.iram_length = ax_dsp_ucode_size;
  s_task.iram_addr = 0;
  s_task.dram_mmem_addr = 0;
  s_task.dram_length = 0;
  s_task.dram_addr = 0;
  s_task.dsp_init_vector = DSP_INIT_VECTOR;
  s_task.dsp_resume_vector = DSP_INIT_VECTOR;
  s_task.init_cb = ax_task_init;
  s_task.res_cb = ax_task_resume;
  s_task.done_cb = ax_task_done;
  s_task.req_cb = ax_task_request;
  s_ready = 0;
  s_list_pending = 0;
  DSPInit();
  DSPAddTask(&s_task);
  /* The microcode announces itself with an interrupt that is due at once; without the
     runtime's DSP nothing ever answers, and the client stays silent. */
  for (i = 0; i < 100000 && !s_ready; ++i) {
  }
  if (!s_ready) return;
  AIRegisterDMACallback(ax_dma_callback);
  AIInitDMA((u32)s_output[0], OUTPUT_BYTES);
  AIStartDMA();
}

void AXQuit(void) {
  AIStopDMA();
  AIRegisterDMACallback(0);
}

AXUserCallback AXRegisterCallback(AXUserCallback callback) {
  AXUserCallback old = s_user_callback;
  s_user_callback = callback;
  return old;
}

u32 AXGetFrameCount(void) { return s_frames; }

AXVPB* AXAcquireVoice(void) {
  BOOL level = OSDisableInterrupts();
  AXVPB* voice = 0;
  u32 i, w;
  for (i = 0; i < AX_MAX_VOICES && !voice; ++i) {
    if (s_voices[i].in_use) continue;
    voice = &s_voices[i];
    for (w = 0; w < AX_PB_WORDS; ++w) voice->pb->word[w] = 0;
    voice->pb->word[PB_MIXER_CONTROL] = MIX_MAIN_LR;
    voice->pb->word[PB_VOLUME] = 0x7FFF;
    voice->in_use = 1;
    link_voices();
  }
  OSRestoreInterrupts(level);
  return voice;
}

void AXFreeVoice(AXVPB* voice) {
  BOOL level = OSDisableInterrupts();
  voice->pb->word[PB_RUNNING] = 0;
  voice->in_use = 0;
  link_voices();
  OSRestoreInterrupts(level);
}

void AXSetVoiceAddr(AXVPB* voice, const AXVoiceAddress* a) {
  BOOL level = OSDisableInterrupts();
  u16* w = voice->pb->word;
  w[PB_LOOP] = a->loop;
  w[PB_FORMAT] = a->format;
  put32(&w[PB_LOOP_ADDRESS], a->loop_address);
  put32(&w[PB_END_ADDRESS], a->end_address);
  put32(&w[PB_CURRENT_ADDRESS], a->current_address);
  OSRestoreInterrupts(level);
}

void AXSetVoiceAdpcm(AXVPB* voice, const AXVoiceAdpcm* adpcm) {
  BOOL level = OSDisableInterrupts();
  u16* w = voice->pb->word;
  u32 i;
  for (i = 0; i < 16; ++i) w[PB_COEFS + i] = (u16)adpcm->coefs[i];
  w[PB_GAIN] = adpcm->gain;
  w[PB_PRED_SCALE] = adpcm->pred_scale;
  w[PB_YN1] = (u16)adpcm->yn1;
  w[PB_YN2] = (u16)adpcm->yn2;
  OSRestoreInterrupts(level);
}

void AXSetVoiceAdpcmLoop(AXVPB* voice, const AXVoiceAdpcmLoop* loop) {
  BOOL level = OSDisableInterrupts();
  u16* w = voice->pb->word;
  w[PB_LOOP_PRED_SCALE] = loop->pred_scale;
  w[PB_LOOP_YN1] = (u16)loop->yn1;
  w[PB_LOOP_YN2] = (u16)loop->yn2;
  OSRestoreInterrupts(level);
}

void AXSetVoiceSrc(AXVPB* voice, u16 type, u32 ratio) {
  BOOL level = OSDisableInterrupts();
  voice->pb->word[PB_SRC_TYPE] = type;
  put32(&voice->pb->word[PB_RATIO], ratio);
  OSRestoreInterrupts(level);
}

void AXSetVoiceMix(AXVPB* voice, u16 left, u16 right) {
  BOOL level = OSDisableInterrupts();
  voice->pb->word[PB_MAIN_L] = left;
  voice->pb->word[PB_MAIN_R] = right;
  OSRestoreInterrupts(level);
}

void AXSetVoiceVe(AXVPB* voice, u16 volume) {
  BOOL level = OSDisableInterrupts();
  voice->pb->word[PB_VOLUME] = volume;
  OSRestoreInterrupts(level);
}

void AXSetVoiceState(AXVPB* voice, u16 running) {
  BOOL level = OSDisableInterrupts();
  voice->pb->word[PB_RUNNING] = running;
  OSRestoreInterrupts(level);
}
