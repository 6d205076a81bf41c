/* The controller program: reads the four ports once per video field and prints port 0's
   status at the first read and whenever it changes, with the field and the time base in
   milliseconds (emulated time since boot when the boot clock starts at 0). Port 0's motor runs
   while its A button is held and stops hard when the program ends. */
#include "main/title.h"
#include "os/os.h"
#include "pad/pad.h"
#include "thread/thread.h"
#include "vi/vi.h"

#define TIME_BASE_PER_MS 40500u

static BOOL same_status(const PADStatus* a, const PADStatus* b) {
  return a->button == b->button && a->stickX == b->stickX && a->stickY == b->stickY &&
         a->substickX == b->substickX && a->substickY == b->substickY && a->triggerLeft == b->triggerLeft &&
         a->triggerRight == b->triggerRight && a->err == b->err;
}

static void print_status(const PADStatus* s) {
  OSReport("port 0 %s: buttons %04X stick %d,%d C-stick %d,%d triggers %u,%u\n",
           s->err == PAD_ERR_NONE ? "connected" : "no controller", s->button, s->stickX, s->stickY, s->substickX,
           s->substickY, s->triggerLeft, s->triggerRight);
}

void title_pad(u32 fields) {
  PADStatus pads[PAD_MAX_CONTROLLERS], last;
  BOOL rumbling = FALSE, held;
  u32 i;
  PADSetSpec(PAD_SPEC_5);
  PADInit();
  for (i = 0; i < fields; ++i) {
    VIWaitForRetrace();
    PADRead(pads);
    if (i == 0) {
      OSReport("pad: ");
      print_status(&pads[0]);
    } else if (!same_status(&pads[0], &last)) {
      OSReport("pad: field %u, %u ms: ", i, (u32)((u64)OSGetTime() / TIME_BASE_PER_MS));
      print_status(&pads[0]);
    }
    last = pads[0];
    held = pads[0].err == PAD_ERR_NONE && (pads[0].button & PAD_BUTTON_A) != 0;
    if (held != rumbling) {
      PADControlMotor(0, held ? PAD_MOTOR_RUMBLE : PAD_MOTOR_STOP);
      rumbling = held;
    }
  }
  PADControlMotor(0, PAD_MOTOR_STOP_HARD);
  OSReport("pad: %u fields read\n", fields);
}
