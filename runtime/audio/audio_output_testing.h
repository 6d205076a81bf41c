// Test support for the SDL output: SDL 2's disk driver (which plays the device's buffers into a
// file at the pace of real time) with its file in a fresh folder, a game that submits a tone in
// real time, and the played file read back.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "portable/files.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/tone.h"
#include "runtime/audio/audio_sink.h"

namespace zarn::audio::testing {

inline constexpr double kToneHz = 1000.0;
inline constexpr double kToneLevel = 12000.0;

class DiskDriver {
 public:
  zarn::testing::TempDir dir{"zarn-audio-out"};
  const std::string played = dir / "played.raw";

  // The device's float stereo frames as they were played.
  std::vector<float> played_frames() const { return zarn::testing::floats_of_file(played); }

 private:
  zarn::testing::EnvGuard driver_{"SDL_AUDIODRIVER", "disk"};
  zarn::testing::EnvGuard file_{"SDL_DISKAUDIOFILE", played.c_str()};
  zarn::testing::EnvGuard delay_{"SDL_DISKAUDIODELAY", nullptr};
};

// Submits `seconds` of a 1 kHz tone (left +, right -) at `rate` in blocks of 8 frames, the
// blocks of each 2.5 ms at once, as the audio DMA's timer does on a game paced to real time.
// Returns how far behind real time the submissions fell at worst, in seconds: on a loaded
// machine this thread may wait for a processor longer than the output's queue holds, and then it
// did not feed the output as a game paced to real time does.
inline double play_tone_in_real_time(AudioSink& sink, double seconds, uint32_t rate = 32028) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const uint64_t total = uint64_t(seconds * rate);
  uint64_t sent = 0;
  int16_t block[16];
  double late = 0;
  for (int step = 1; sent < total; ++step) {
    // The blocks of this step were due when the previous step ended.
    const auto due_at = start + std::chrono::microseconds(int64_t(step - 1) * 2500);
    late = std::max(late, std::chrono::duration<double>(clock::now() - due_at).count());
    const uint64_t due = std::min<uint64_t>(total, uint64_t(step * 0.0025 * rate));
    for (; sent + 8 <= due; sent += 8) {
      for (int i = 0; i < 8; ++i) {
        const double v = kToneLevel * std::sin(2 * M_PI * kToneHz * double(sent + i) / rate);
        block[2 * i] = int16_t(std::lround(v));
        block[2 * i + 1] = int16_t(-std::lround(v));
      }
      sink.submit(block, 8, rate);
    }
    if (due == total) break;
    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(step) * 2500));
  }
  return late;
}

// A whole text file; empty when it cannot be read.
inline std::string text_of_file(const std::string& path) {
  const std::vector<uint8_t> bytes = sys::read_file(path).value_or(std::vector<uint8_t>{});
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zarn::audio::testing
