/* What the title's main program offers its REL modules (they import these from module 0). */
#ifndef TITLE_TITLE_H
#define TITLE_TITLE_H
#include "types.h"

typedef u32 (*TitleModuleFunction)(u32 argument);

/* Called by a module's prolog: hands the title the function it is to call. */
void title_module_ready(const char* name, TitleModuleFunction function);

/* The thread program (threads.c): threads, a message queue and a periodic alarm; returns when
   they are done. Needs the caller to be the default thread (__OSThreadInit). */
void title_threads(void);

/* The controller program (pad.c): reads the ports for `fields` video fields and prints port
   0's status whenever it changes. */
void title_pad(u32 fields);

/* The audio program (audio.c): a tone and an ADPCM sample through AX for a few frames. */
void title_audio(void);

#endif
