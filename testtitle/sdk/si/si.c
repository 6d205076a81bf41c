/* The serial interface without hardware: the sampling rate is kept (at most 11 ms, as the
   console's table ends there) and nothing polls. */
#include "si/si.h"

#define SI_MAX_SAMPLING_RATE 11

static volatile u32 s_sampling_rate;
static volatile u32 s_refreshes;
static volatile u32 s_initialised;

void SIInit(void) { s_initialised = 0x51; }

void SISetSamplingRate(u32 msec) {
  s_sampling_rate = msec > SI_MAX_SAMPLING_RATE ? SI_MAX_SAMPLING_RATE : msec;
  SIRefreshSamplingRate();
}

void SIRefreshSamplingRate(void) { s_refreshes = s_refreshes + s_sampling_rate + 1; }
