/* What the title's main program offers its REL modules (they import these from module 0). */
#ifndef TITLE_TITLE_H
#define TITLE_TITLE_H
#include "types.h"

typedef u32 (*TitleModuleFunction)(u32 argument);

/* Called by a module's prolog: hands the title the function it is to call. */
void title_module_ready(const char* name, TitleModuleFunction function);

#endif
