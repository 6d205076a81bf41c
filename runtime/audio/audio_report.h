// The audio subsystem's lines of the final report: "native ARAM: ..." (always) and "native
// audio: ..." (when the AI and DSP natives are installed, followed by a line for each loss or
// ignored call that happened: interrupts raised at once, interrupts lost, timers refused, task
// calls without a current task), and the name of the DSP microcode in use that the host's
// periodic report quotes too. Main thread, after the run or between blocks.
#pragma once
#include <cstdio>
#include <string>

#include "runtime/audio/native_audio.h"

struct CpuContext;

namespace zarn::audio {

// The device's own name when a DSP is bound, else the name remembered when it was unbound,
// else "none".
std::string microcode_in_use(const NativeAudioState& native);

void print_aram_report(const CpuContext* ctx, FILE* out);
void print_audio_report(const CpuContext* ctx, FILE* out);

}  // namespace zarn::audio
