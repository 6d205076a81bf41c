/* Retraces, as the console's library counts them: the retrace interrupt (a native of the
   port) counts them and wakes the threads that VIWaitForRetrace (vi_wait.S) put to sleep. */
#include "vi/vi.h"

#include "thread/thread.h"

/* Small data (r13-relative), where the retrace native finds them from VIWaitForRetrace. */
volatile u32 __VIRetraceCount;
OSThreadQueue __VIRetraceQueue;

void VIInit(void) {
  __VIRetraceCount = 0;
  OSInitThreadQueue(&__VIRetraceQueue);
}

u32 VIGetRetraceCount(void) { return __VIRetraceCount; }
