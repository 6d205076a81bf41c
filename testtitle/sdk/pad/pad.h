/* Stand-in for the controller library. Without a controller (no native) every port reads as
   PAD_ERR_NO_CONTROLLER and PADRead reports no port. */
#ifndef SDK_PAD_H
#define SDK_PAD_H
#include "types.h"

/* Defines the controller calls, the masks they take and the status record they fill. PADRead
   writes PAD_MAX_CONTROLLERS records from the pointer it gets, so callers must pass an array of
   four. */
#define PAD_MAX_CONTROLLERS 4
/* Channel n is 0x80000000 shifted right by n, so channel 2 is 0x20000000. */
#define PAD_CHAN0_BIT 0x80000000u
#define PAD_CHAN1_BIT 0x40000000u
#define PAD_CHAN2_BIT 0x20000000u
#define PAD_CHAN3_BIT 0x10000000u

#define PAD_BUTTON_LEFT 0x0001
#define PAD_BUTTON_RIGHT 0x0002
#define PAD_BUTTON_DOWN 0x0004
#define PAD_BUTTON_UP 0x0008
#define PAD_TRIGGER_Z 0x0010
#define PAD_TRIGGER_R 0x0020
#define PAD_TRIGGER_L 0x0040
#define PAD_BUTTON_A 0x0100
#define PAD_BUTTON_B 0x0200
#define PAD_BUTTON_X 0x0400
#define PAD_BUTTON_Y 0x0800
#define PAD_BUTTON_START 0x1000

#define PAD_ERR_NONE 0
#define PAD_ERR_NO_CONTROLLER (-1)

#define PAD_MOTOR_STOP 0
#define PAD_MOTOR_RUMBLE 1
#define PAD_MOTOR_STOP_HARD 2

#define PAD_SPEC_5 5

typedef struct PADStatus {
  u16 button;
  s8 stickX;
  s8 stickY;
  s8 substickX;
  s8 substickY;
  u8 triggerLeft;
  u8 triggerRight;
  u8 analogA;
  u8 analogB;
  /* Signed, so that PAD_ERR_NO_CONTROLLER compares as -1; PADRead also zeroes the inputs when it
     stores that value. */
  s8 err;
} PADStatus;

typedef void (*PADSamplingCallback)(void);

BOOL PADInit(void);
BOOL PADReset(u32 mask);
BOOL PADRecalibrate(u32 mask);
u32 PADRead(PADStatus* status);
void PADControlMotor(s32 chan, u32 command);
void PADSetSpec(u32 spec);
PADSamplingCallback PADSetSamplingCallback(PADSamplingCallback callback);

#endif
