/* A minimal AX client over the DSP library: it uploads the AX microcode as a DSP task, keeps a
   few voices' parameter blocks and, at every audio DMA interrupt (5 ms of audio), mails the DSP
   a command list that mixes the running voices into the next output buffer and hands that
   buffer to the audio DMA. The mixing itself is the DSP's (the runtime's native AX). */
#ifndef SDK_AX_H
#define SDK_AX_H
#include "types.h"

#define AX_MAX_VOICES 4
#define AX_PB_WORDS 122
#define AX_FRAME_SAMPLES 160

/* Accelerator formats: ADPCM, 16-bit PCM (gain 1.0 in Q11), 8-bit PCM. */
#define AX_FORMAT_ADPCM 0x00u
#define AX_FORMAT_PCM16 0x0Au
#define AX_FORMAT_PCM8 0x19u
/* Sample-rate conversion. */
#define AX_SRC_POLYPHASE 0u
#define AX_SRC_LINEAR 1u
#define AX_SRC_NONE 2u

typedef struct AXPB {
  u16 word[AX_PB_WORDS];
} AXPB;

typedef struct AXVPB {
  AXPB* pb;
  u32 index;
  u32 in_use;
} AXVPB;

typedef struct AXVoiceAddress {
  u16 loop; /* 1: loops at its end */
  u16 format;
  u32 loop_address, end_address, current_address; /* in the format's units */
} AXVoiceAddress;

typedef struct AXVoiceAdpcm {
  s16 coefs[16];
  u16 gain;
  u16 pred_scale;
  s16 yn1, yn2;
} AXVoiceAdpcm;

typedef struct AXVoiceAdpcmLoop {
  u16 pred_scale;
  s16 yn1, yn2;
} AXVoiceAdpcmLoop;

typedef void (*AXUserCallback)(void);

/* Starts the DSP task and the audio DMA; returns once the DSP announced the task. */
void AXInit(void);
void AXQuit(void);
AXUserCallback AXRegisterCallback(AXUserCallback callback);
/* Frames (command lists) mixed so far. */
u32 AXGetFrameCount(void);

AXVPB* AXAcquireVoice(void);
void AXFreeVoice(AXVPB* voice);
void AXSetVoiceAddr(AXVPB* voice, const AXVoiceAddress* address);
void AXSetVoiceAdpcm(AXVPB* voice, const AXVoiceAdpcm* adpcm);
void AXSetVoiceAdpcmLoop(AXVPB* voice, const AXVoiceAdpcmLoop* loop);
/* `ratio`: input samples per output sample, 16.16. */
void AXSetVoiceSrc(AXVPB* voice, u16 type, u32 ratio);
/* Main left and right volumes, 0x8000 = 1.0. */
void AXSetVoiceMix(AXVPB* voice, u16 left, u16 right);
/* The voice's own volume, 0x7FFF = 1.0. */
void AXSetVoiceVe(AXVPB* voice, u16 volume);
void AXSetVoiceState(AXVPB* voice, u16 running);

#endif
