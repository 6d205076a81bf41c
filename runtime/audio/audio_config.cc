#include "runtime/audio/audio_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/log/setting_choice.h"
#include "runtime/log/setting_number.h"
#include "runtime/user/user.h"

namespace zarn::audio {
namespace {

constexpr size_t kPathCapacity = 4096;
// ZARN_AUDIO's words, those that keep the speakers first; "wav" is the host's shorthand for
// "off" with a recording, rewritten before this is read.
constexpr const char* kAudioWords[] = {"sdl", "wav", "off", "0", "null"};
constexpr size_t kFirstSilentWord = 2;

// Paths: the UTF-8 value when there is one, else the narrow bytes as they are.
std::string path(const char* name) {
  char value[kPathCapacity];
  if (zarn_getenv_utf8(name, value, sizeof value)) return value;
  const char* narrow = env_value(name);
  return narrow ? narrow : "";
}

bool is(const char* value, const char* word) { return value && std::strcmp(value, word) == 0; }

}  // namespace
}  // namespace zarn::audio

using namespace zarn::audio;

AudioOutputConfig zarn_audio_config_read() {
  AudioOutputConfig config;
  config.enabled = zarn::env_choice_or("ZARN_AUDIO", kAudioWords, 0) < kFirstSilentWord;
  config.wav_path = path("ZARN_AUDIO_WAV");
  if (const char* latency = zarn::env_value("ZARN_AUDIO_LATENCY_MS")) {
    config.latency_ms =
        uint32_t(zarn::setting_unsigned_or("ZARN_AUDIO_LATENCY_MS", latency, kLatencyMinMs, kLatencyMaxMs, config.latency_ms));
    config.max_ms = std::max(config.max_ms, 3 * config.latency_ms);
  }
  config.drift_compensation = zarn::env_choice_or("ZARN_AUDIO_DRIFT", zarn::kSwitchWords, 1) == 1;
  config.capture_prefix = path("ZARN_AUDIO_CAPTURE");
  const char* mute = zarn::env_value("ZARN_AUDIO_MUTE");
  config.mute = mute && !is(mute, "0");
  return config;
}
