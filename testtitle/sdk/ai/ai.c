/* The AI library's simple calls. Each body also stores its own call number: that keeps every
   body distinct, so that the runtime's signature scan tells the stand-ins apart. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "ai/ai.h"

volatile AIShadow __AIShadow;
static volatile u32 s_last_call;

/* Small data the runtime's locators find from the instructions of ai_asm.S. */
volatile AIDCallback __AID_Callback;
volatile AISCallback __AIS_Callback;
volatile u32 __AID_Active;
volatile u32 __CallbackStack;
volatile u32 __OldStack;
volatile u32 __AI_init_flag;
const char* volatile __AIVersion = "<< zarn stand-in AI >>";
/* What AIInit derives from the bus clock (the native writes the first five). */
volatile u32 __AI_bound_32KHz, __AI_bound_48KHz, __AI_min_wait, __AI_max_wait, __AI_buffer_wait;
volatile u32 __AI_t5, __AI_t6, __AI_t7, __AI_t8, __AI_t9, __AI_t10, __AI_t11, __AI_t12, __AI_t13;

void AIStartDMA(void) {
  s_last_call = 3;
  __AIShadow.dma_control |= 0x8000u;
}

void AIStopDMA(void) {
  s_last_call = 4;
  __AIShadow.dma_control &= 0x7FFFu;
}

u32 AIGetDMAStartAddr(void) {
  s_last_call = 5;
  return __AIShadow.dma_start;
}

void AISetStreamPlayState(u32 state) {
  s_last_call = 6;
  __AIShadow.control = (__AIShadow.control & ~1u) | (state & 1u);
}

u32 AIGetStreamPlayState(void) {
  s_last_call = 7;
  return __AIShadow.control & 1u;
}

void AISetDSPSampleRate(u32 rate) {
  s_last_call = 8;
  __AIShadow.control = rate == AI_SAMPLERATE_32KHZ ? __AIShadow.control | 0x40u : __AIShadow.control & ~0x40u;
}

u32 AIGetDSPSampleRate(void) {
  s_last_call = 9;
  return (__AIShadow.control & 0x40u) ? AI_SAMPLERATE_32KHZ : AI_SAMPLERATE_48KHZ;
}

void __AI_set_stream_sample_rate(u32 rate) {
  s_last_call = 10;
  __AIShadow.control = (__AIShadow.control & ~2u) | ((rate & 1u) << 1);
}

u32 AIGetStreamSampleRate(void) {
  s_last_call = 11;
  return (__AIShadow.control >> 1) & 1u;
}

void AISetStreamVolLeft(u8 volume) {
  s_last_call = 12;
  __AIShadow.volume = (__AIShadow.volume & ~0xFFu) | volume;
}

u8 AIGetStreamVolLeft(void) {
  s_last_call = 13;
  return (u8)__AIShadow.volume;
}

void AISetStreamVolRight(u8 volume) {
  s_last_call = 14;
  __AIShadow.volume = (__AIShadow.volume & ~0xFF00u) | ((u32)volume << 8);
}

u8 AIGetStreamVolRight(void) {
  s_last_call = 15;
  return (u8)(__AIShadow.volume >> 8);
}

void __AI_SRC_INIT(void) {
  s_last_call = 16;
  __AI_t5 = __AI_t6 = 0;
}
