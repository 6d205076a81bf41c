// Binds the DSP emulation core to the native DSP library of a machine: the core's mails go to
// the DSP-to-CPU queue, its memory is guest RAM (at most 24 MiB) and audio memory, and the
// mailbox's device operations lead to the core. The audio log's lines go to the runtime log
// (dsp kind) as "[category] text". Called at start-up once the natives are registered, and
// undone before the machine goes. Main thread only.
#pragma once
#include "runtime/cpu/cpu_context.h"

namespace zarn::audio {

// False (and nothing bound) when the native DSP library was not installed.
bool bind_dsp_emulation(CpuContext* ctx);
void unbind_dsp_emulation(CpuContext* ctx);
// The audio log's receiver that bind_dsp_emulation installs: the runtime log, dsp kind.
void log_to_runtime(void* user, const char* category, const char* text);

}  // namespace zarn::audio
