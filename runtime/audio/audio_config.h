// The host audio output's settings, read once from the environment (ZARN_AUDIO,
// ZARN_AUDIO_WAV, ZARN_AUDIO_LATENCY_MS, ZARN_AUDIO_DRIFT, ZARN_AUDIO_CAPTURE,
// ZARN_AUDIO_MUTE). Any thread; setenv must not run meanwhile.
#pragma once
#include <cstdint>
#include <string>

namespace zarn::audio {

inline constexpr uint32_t kDefaultLatencyMs = 64;
inline constexpr uint32_t kDefaultMaxMs = 250;
inline constexpr uint32_t kLatencyMinMs = 10, kLatencyMaxMs = 1000;

struct AudioOutputConfig {
  bool enabled = true;          // ZARN_AUDIO: exactly "off", "0" or "null" clear it
  std::string wav_path;         // ZARN_AUDIO_WAV
  uint32_t latency_ms = kDefaultLatencyMs;
  uint32_t max_ms = kDefaultMaxMs;  // raised to 3 x a latency that was set
  bool drift_compensation = true;   // ZARN_AUDIO_DRIFT: exactly "0" clears it
  float drift_range = 0.001f;
  float gain = 1.0f;
  std::string capture_prefix;   // ZARN_AUDIO_CAPTURE
  bool mute = false;            // ZARN_AUDIO_MUTE: non-empty and not "0"
};

}  // namespace zarn::audio

zarn::audio::AudioOutputConfig zarn_audio_config_read();
