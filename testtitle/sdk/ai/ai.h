/* Stand-in for the audio interface library: the DMA that streams the mixed output to the DAC,
   the stream (disc audio) controls and the sample rate. The runtime replaces these with
   natives; here they only keep a shadow of the registers in RAM. */
#ifndef SDK_AI_H
#define SDK_AI_H
#include "types.h"

typedef void (*AIDCallback)(void);
typedef void (*AISCallback)(u32 count);

#define AI_SAMPLERATE_32KHZ 0u
#define AI_SAMPLERATE_48KHZ 1u

AIDCallback AIRegisterDMACallback(AIDCallback callback);
void AIInitDMA(u32 start, u32 length);
void AIStartDMA(void);
void AIStopDMA(void);
u32 AIGetDMAStartAddr(void);
void AISetStreamPlayState(u32 state);
u32 AIGetStreamPlayState(void);
void AISetDSPSampleRate(u32 rate);
u32 AIGetDSPSampleRate(void);
void __AI_set_stream_sample_rate(u32 rate);
u32 AIGetStreamSampleRate(void);
void AISetStreamVolLeft(u8 volume);
u8 AIGetStreamVolLeft(void);
void AISetStreamVolRight(u8 volume);
u8 AIGetStreamVolRight(void);
/* `stack`: the top of a stack for the DMA callback, or NULL to run it on the interrupted one. */
void AIInit(u8* stack);

/* The register shadow of the stand-in bodies. */
typedef struct AIShadow {
  u32 dma_start;
  u32 dma_control; /* bit 15 enable, bits 0-14 length in 32-byte blocks */
  u32 control;     /* bit 0 play, bit 1 stream rate, bit 6 DSP rate 32 kHz */
  u32 volume;      /* left in bits 0-7, right in bits 8-15 */
} AIShadow;
extern volatile AIShadow __AIShadow;

#endif
