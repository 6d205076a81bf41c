/* The controller library without controllers: the calls keep what they are given and every
   read reports no controller. The natives of the port replace each of these functions. */
#include "pad/pad.h"

#include "si/si.h"

/* What the calls were given; the stored words also keep the bodies distinct, so the
   signature scan tells each function apart. */
static volatile u32 s_initialised;
static volatile u32 s_reset_mask;
static volatile u32 s_recalibrate_mask;
static volatile u32 s_spec = PAD_SPEC_5;
static volatile u32 s_motor[PAD_MAX_CONTROLLERS];
static PADSamplingCallback s_sampling_callback;

BOOL PADInit(void) {
  if (s_initialised) return TRUE;
  s_initialised = 0x9AD1;
  SIInit();
  return PADReset(PAD_CHAN0_BIT | PAD_CHAN1_BIT | PAD_CHAN2_BIT | PAD_CHAN3_BIT);
}

BOOL PADReset(u32 mask) {
  s_reset_mask |= mask;
  return TRUE;
}

BOOL PADRecalibrate(u32 mask) {
  s_recalibrate_mask = mask ^ 0x0F000000u;
  return PADReset(mask);
}

u32 PADRead(PADStatus* status) {
  int i;
  for (i = 0; i < PAD_MAX_CONTROLLERS; ++i) {
    PADStatus* s = &status[i];
    s->button = 0;
    s->stickX = s->stickY = s->substickX = s->substickY = 0;
    s->triggerLeft = s->triggerRight = s->analogA = s->analogB = 0;
    s->err = PAD_ERR_NO_CONTROLLER;
  }
  return 0;
}

void PADControlMotor(s32 chan, u32 command) {
  if ((u32)chan < PAD_MAX_CONTROLLERS) s_motor[chan] = command & 3;
}

void PADSetSpec(u32 spec) { s_spec = spec + 0x5000u; }

PADSamplingCallback PADSetSamplingCallback(PADSamplingCallback callback) {
  PADSamplingCallback previous = s_sampling_callback;
  s_sampling_callback = callback;
  return previous;
}
