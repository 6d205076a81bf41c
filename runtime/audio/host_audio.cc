/*
 * Feeds each block of game audio to both the live output and an optional WAV recording. One
 * HostAudio, made by zarn_audio_create and released by zarn_audio_destroy, holds the two sinks and
 * their config; the sample callback converts blocks for submit, and the report reads totals back.
 */
#include "runtime/audio/host_audio.h"

#include "portable/byte_order.h"
#include "runtime/audio/audio_log.h"
#include "runtime/audio/native_audio.h"

namespace zarn::audio {

void HostAudio::submit(const int16_t* frames, uint32_t count, uint32_t rate) {
  frames_submitted += count;
  wav.submit(frames, count, rate);
  output.submit(frames, count, rate);
}

}  // namespace zarn::audio

using namespace zarn::audio;

HostAudio* zarn_audio_create() {
  auto* audio = new HostAudio;
  audio->config = zarn_audio_config_read();
  const AudioOutputConfig& config = audio->config;
  zarn_audio_trace_init();
  if (config.enabled) audio->output.open(config, kAiRate32k);
  // Rate 0: the recording takes the rate of its first block.
  if (!config.wav_path.empty()) audio->wav.open(config.wav_path, 0);
  return audio;
}

void zarn_audio_destroy(HostAudio* audio) {
  if (!audio) return;
  audio->output.close();
  audio->wav.close();
  delete audio;
}

void zarn_audio_ai_sample_callback(void* user, const uint8_t* block, uint32_t rate) {
  if (!user || !block) return;
  constexpr uint32_t kFrames = kAiBlockBytes / 4;
  int16_t frames[2 * kFrames];
  for (uint32_t i = 0; i < kFrames; ++i) {
    const uint8_t* f = block + 4 * i;
    // Samples are big-endian and each pair swaps places on the way: bytes 00 01 00 02 become the
    // frame (2, 1).
    frames[2 * i] = zarn::portable::load_be<int16_t>(f + 2);
    frames[2 * i + 1] = zarn::portable::load_be<int16_t>(f);
  }
  static_cast<HostAudio*>(user)->submit(frames, kFrames, rate);
}

void zarn_audio_report(const HostAudio* audio, const DspStats* dsp, AudioReport* out) {
  // Cleared before the other null checks, so a null dsp or audio leaves its fields at their
  // defaults.
  if (!out) return;
  *out = {};
  if (dsp) {
    out->ax_lists = dsp->ax_lists;
    out->ax_voices = dsp->ax_voices;
  }
  if (!audio) return;
  out->frames_submitted = audio->frames_submitted;
  const OutputStats s = audio->output.stats();
  out->frames_lost = s.lost;
  out->underruns = s.underruns;
}
