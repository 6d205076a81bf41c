// Everything the audio subsystem keeps for one guest machine: the native AI and DSP libraries,
// ARAM with the AR library, and the DSP emulation core with its microcodes. Owned by whoever
// built the machine (the runtime main's native state, or a test fixture) and reached through
// ctx->subsystems.audio. Main thread only.
#pragma once
#include "runtime/audio/aram.h"
#include "runtime/audio/dsp_core.h"
#include "runtime/audio/native_audio.h"
#include "runtime/cpu/cpu_context.h"

namespace zarn::audio {

struct AudioState {
  NativeAudioState native;
  AramState aram;
  DspCore dsp;
};

inline AudioState& audio_of(const CpuContext* ctx) { return *ctx->subsystems.audio; }
// The native AI and DSP libraries of the machine.
inline NativeAudioState& native_of(const CpuContext* ctx) { return audio_of(ctx).native; }

}  // namespace zarn::audio
