/* Stand-in for the serial interface library: only the polling-rate calls the controller
   library and games make. */
#ifndef SDK_SI_H
#define SDK_SI_H
#include "types.h"

void SIInit(void);
void SISetSamplingRate(u32 msec);
void SIRefreshSamplingRate(void);

#endif
