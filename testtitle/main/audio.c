/* The title's audio program: the two voices' data go to audio memory, then a 16-bit PCM tone
   (1 kHz, looping 32 samples, volume 1.0 on both sides) and an ADPCM sample (500 Hz recorded
   at 16 kHz, looping, resampled to 32 kHz, half volume) play through AX for a number of 5 ms
   frames, waiting on the video retrace meanwhile. AX stays running afterwards for the game,
   which plays the tone again as its own voice. The voice data come from the build's ADPCM
   tool (audio_data.c). */
#include "ai/ai.h"
#include "ar/ar.h"
#include "ax/ax.h"
#include "main/title.h"
#include "os/os.h"
#include "vi/vi.h"

extern const unsigned char title_tone[];
extern const unsigned int title_tone_size, title_tone_samples;
extern const unsigned char title_adpcm[];
extern const short title_adpcm_coefs[16];
extern const unsigned int title_adpcm_size, title_adpcm_pred_scale, title_adpcm_loop_pred_scale,
    title_adpcm_start_nibble, title_adpcm_end_nibble;

#define AUDIO_FRAMES 24
#define MAX_RETRACES 60 /* without a DSP no frame is ever mixed */
#define STACK_BYTES 4096
static u32 aram_blocks[8];
static u32 tone_aram; /* where the tone's samples lie in audio memory */
static u8 callback_stack[STACK_BYTES] __attribute__((aligned(32)));

/* Copies `size` bytes to a fresh ARAM block; returns its ARAM address. */
static u32 to_aram(const void* data, u32 size) {
  u32 at = ARAlloc(size);
  ARStartDMA(AR_MRAM_TO_ARAM, (u32)data, at, size);
  while (ARGetDMAStatus()) {
  }
  return at;
}

void title_start_tone(AXVPB* voice) {
  u32 aram = tone_aram;
  AXVoiceAddress a;
  AXVoiceAdpcm pcm; /* gain 1.0, no coefficients, no history */
  u32 i;
  for (i = 0; i < 16; ++i) pcm.coefs[i] = 0;
  pcm.gain = 0x0800;
  pcm.pred_scale = 0;
  pcm.yn1 = pcm.yn2 = 0;
  a.loop = 1;
  a.format = AX_FORMAT_PCM16;
  a.loop_address = a.current_address = aram / 2; /* 16-bit units */
  a.end_address = aram / 2 + title_tone_samples - 1;
  AXSetVoiceAddr(voice, &a);
  AXSetVoiceAdpcm(voice, &pcm);
  AXSetVoiceSrc(voice, AX_SRC_LINEAR, 0x10000);
  AXSetVoiceMix(voice, 0x8000, 0x8000);
  AXSetVoiceState(voice, 1);
}

static void start_sample(AXVPB* voice, u32 aram) {
  AXVoiceAddress a;
  AXVoiceAdpcm adpcm;
  AXVoiceAdpcmLoop loop = {0, 0, 0};
  u32 i;
  a.loop = 1;
  a.format = AX_FORMAT_ADPCM;
  a.loop_address = a.current_address = aram * 2 + title_adpcm_start_nibble; /* 4-bit units */
  a.end_address = aram * 2 + title_adpcm_end_nibble;
  for (i = 0; i < 16; ++i) adpcm.coefs[i] = title_adpcm_coefs[i];
  adpcm.gain = 0;
  adpcm.pred_scale = (u16)title_adpcm_pred_scale;
  adpcm.yn1 = adpcm.yn2 = 0;
  loop.pred_scale = (u16)title_adpcm_loop_pred_scale;
  AXSetVoiceAddr(voice, &a);
  AXSetVoiceAdpcm(voice, &adpcm);
  AXSetVoiceAdpcmLoop(voice, &loop);
  AXSetVoiceSrc(voice, AX_SRC_POLYPHASE, 0x8000); /* 16 kHz data: half an input per output */
  AXSetVoiceMix(voice, 0x4000, 0x4000);
  AXSetVoiceState(voice, 1);
}

void title_audio(void) {
  u32 tone_at, sample_at, start, i;
  AXVPB* tone;
  AXVPB* sample;
  static u8 boot[32] __attribute__((aligned(32)));
  __OSInitAudioSystem();
  ARInit(aram_blocks, sizeof aram_blocks / sizeof aram_blocks[0]);
  /* The start of audio memory holds what the OS handed to the DSP. */
  ARStartDMA(AR_ARAM_TO_MRAM, (u32)boot, 0, sizeof boot);
  while (ARGetDMAStatus()) {
  }
  OSReport("audio: ARAM starts with \"%s\"\n", boot[0] ? (const char*)boot : "(nothing)");
  AIInit(callback_stack + STACK_BYTES);
  AXInit();
  tone_at = tone_aram = to_aram(title_tone, title_tone_size);
  sample_at = to_aram(title_adpcm, title_adpcm_size);
  OSReport("audio: ARAM %u MiB, tone at %05X, sample at %05X\n", ARGetSize() >> 20, tone_at, sample_at);
  tone = AXAcquireVoice();
  sample = AXAcquireVoice();
  title_start_tone(tone);
  start_sample(sample, sample_at);
  start = AXGetFrameCount();
  for (i = 0; i < MAX_RETRACES && AXGetFrameCount() - start < AUDIO_FRAMES; ++i) VIWaitForRetrace();
  AXFreeVoice(tone);
  AXFreeVoice(sample);
  if (AXGetFrameCount() - start >= AUDIO_FRAMES)
    OSReport("audio: tone and sample played for %u frames or more\n", AUDIO_FRAMES);
  else
    OSReport("audio: only %u frames mixed\n", AXGetFrameCount() - start);
}
