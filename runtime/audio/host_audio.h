// The host side of the game's audio: one HostAudio fans every block out to the WAV recording
// and to the SDL output, as the settings ask; the AI sample callback turns the audio DMA's
// guest blocks into host-order frames for it. Either end may be absent (disabled, SDL failed,
// no recording): the game then runs without it. Created at hardware connect, bound as the AI
// sink, unbound and destroyed at exit. Main thread only (the SDL output hands the frames to its
// audio thread through its queue).
#pragma once
#include <cstdint>

#include "runtime/audio/audio_config.h"
#include "runtime/audio/audio_sink.h"
#include "runtime/audio/sdl_audio_output.h"
#include "runtime/audio/ucode.h"
#include "runtime/audio/wav_writer.h"

namespace zarn::audio {

class HostAudio final : public AudioSink {
 public:
  // Frames go to the recording, then to the speakers.
  void submit(const int16_t* frames, uint32_t count, uint32_t rate) override;

  AudioOutputConfig config;  // the settings it was built from, read once
  SdlAudioOutput output;
  WavWriter wav;
  uint64_t frames_submitted = 0;
};

// The audio figures of the final report.
struct AudioReport {
  uint64_t ax_lists = 0, ax_voices = 0;
  uint64_t frames_submitted = 0;
  uint64_t frames_lost = 0, underruns = 0;  // of the SDL output
};

}  // namespace zarn::audio

// Builds the host audio from the settings (and the audio trace categories): opens the SDL
// output at 32028 Hz when enabled (a failure leaves it closed, with one warning) and the WAV
// recording when a path is set. Never fails.
zarn::audio::HostAudio* zarn_audio_create();
// Closes the output and the recording and frees the object; null is ignored.
void zarn_audio_destroy(zarn::audio::HostAudio* audio);
// The AI sink: `block` is the audio DMA's 32 bytes, eight guest frames of two big-endian
// samples; each frame's four bytes are reversed into one host pair (so the guest's (A, B)
// becomes (B, A)) and the eight frames are submitted at `rate`. Null user or block: nothing.
void zarn_audio_ai_sample_callback(void* user, const uint8_t* block, uint32_t rate);
// Fills `out` (null: nothing) from the DSP's AX counters (null: none) and the host audio's
// figures (null: none).
void zarn_audio_report(const zarn::audio::HostAudio* audio, const zarn::audio::DspStats* dsp,
                       zarn::audio::AudioReport* out);
