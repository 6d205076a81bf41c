/* The controller program: reads the four ports once per video field and prints port 0's
   status at the first read and whenever it changes, with the field and the time base in
   milliseconds (emulated time since boot when the boot clock starts at 0). */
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
  }
  OSReport("pad: %u fields read\n", fields);
}
