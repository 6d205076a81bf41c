// The audio part of the hardware connect and of the exit: the "wav" shorthand of ZARN_AUDIO,
// the host audio (the SDL output and the WAV recording, as the settings ask), the line that
// says what plays and what is recorded, and the AI sample sink bound to it. Nothing here ends
// the run: without a device the game plays silent. Main thread, once each around the game loop.
#pragma once
#include <cstdint>

#include "runtime/audio/host_audio.h"
#include "runtime/cpu/cpu_context.h"

namespace zarn::host {

// The pacing figures that the final audio line quotes.
struct PacingFigures {
  uint64_t slowdowns = 0;
  double lag_dropped_seconds = 0;
  double wait_seconds = 0;
};

// Creates the host audio and binds it as the machine's AI sink, then binds the DSP emulation
// behind the native DSP library (when it is installed); never null.
audio::HostAudio* connect_audio(CpuContext* ctx);
// Logs the audio figures, removes the sink and frees the host audio.
void disconnect_audio(CpuContext* ctx, audio::HostAudio* audio, const PacingFigures& pacing = {});
// The DSP emulation that connect_audio bound: device operations cleared, core detached.
void disconnect_dsp(CpuContext* ctx);

}  // namespace zarn::host
