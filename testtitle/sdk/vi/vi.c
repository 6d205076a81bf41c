/* Retraces. On the console an interrupt counts them; with no video native there is no
   interrupt, so a wait counts one retrace itself instead of waiting forever. */
#include "vi/vi.h"

static volatile u32 retrace_count;

void VIInit(void) { retrace_count = 0; }

void VIWaitForRetrace(void) { ++retrace_count; }

u32 VIGetRetraceCount(void) { return retrace_count; }
