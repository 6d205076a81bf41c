/* Stand-in for the video interface library: retrace counting and waiting. */
#ifndef SDK_VI_H
#define SDK_VI_H
#include "types.h"

void VIInit(void);
void VIWaitForRetrace(void);
u32 VIGetRetraceCount(void);

#endif
