// The test title's audio through the real start-up and run: the runtime main on the title's
// extracted disc, with a recording sink on the audio DMA installed once the natives are in.
// The title plays a 1 kHz PCM16 tone (amplitude 8000, voice and mix volumes 1.0, linear
// interpolation at ratio 1: the samples pass unchanged) and a 500 Hz ADPCM sample at half
// volume; the captured stream must hold both at their frequencies and the tone at its level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/runtime_main.h"
#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_natives.h"

namespace {

struct Capture {
  std::vector<int16_t> left, right;
  uint32_t rate = 0;
  uint64_t blocks = 0;
};
Capture g_capture;

void record(void*, const uint8_t* block, uint32_t rate) {
  for (uint32_t i = 0; i < zarn::audio::kAiBlockBytes; i += 4) {
    g_capture.right.push_back(int16_t(block[i] << 8 | block[i + 1]));
    g_capture.left.push_back(int16_t(block[i + 2] << 8 | block[i + 3]));
  }
  g_capture.rate = rate;
  ++g_capture.blocks;
}

void install_sink(CpuContext* ctx) { zarn_audio_set_ai_sink(ctx, record, nullptr); }

// The amplitude of the component with `period` samples over `count` samples from `first`
// (count a multiple of the period: no leakage from whole periods of other components).
double amplitude(const std::vector<int16_t>& s, size_t first, size_t count, double period) {
  double re = 0, im = 0;
  for (size_t n = 0; n < count; ++n) {
    const double phase = 2 * M_PI * double(n) / period;
    re += s[first + n] * std::cos(phase);
    im += s[first + n] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / double(count);
}

TEST(TitleAudio, TheTitlesVoicesReachTheAudioSinkAtTheirFrequenciesAndLevel) {
  const char* disc = std::getenv("TITLE_DISC");
  ASSERT_NE(disc, nullptr);
  zarn::testing::TempDir user;
  zarn::testing::EnvGuard user_dir("ZARN_USER_DIR", user.path().c_str());
  zarn::testing::EnvGuard rtc("ZARN_RTC", "631152000");
  std::string disc_arg = disc;
  const char* argv[] = {"tamblin", "--disc", disc_arg.c_str(), "--clock", "cycles", "--max-blocks", "200000000"};
  zarn::HostRecord host{"Tamblin!", install_sink};
  const int code = zarn::runtime_main(int(std::size(argv)), const_cast<char**>(argv), &host);
  EXPECT_EQ(code, 0);
  ASSERT_GT(g_capture.blocks, 0u);
  EXPECT_EQ(g_capture.rate, zarn::audio::kAiRate32k);

  // The longest stretch of sound (a sine crosses zero now and then: only 16 zeros in a row
  // count as silence); its middle is analysed.
  constexpr size_t kSilence = 16;
  size_t best_first = 0, best_length = 0, run_first = 0, zeros = kSilence;
  for (size_t i = 0; i <= g_capture.left.size(); ++i) {
    const bool quiet = i == g_capture.left.size() || g_capture.left[i] == 0;
    if (!quiet) {
      if (zeros >= kSilence) run_first = i;
      zeros = 0;
      if (i + 1 - run_first > best_length) best_first = run_first, best_length = i + 1 - run_first;
    } else {
      ++zeros;
    }
  }
  constexpr size_t kWindow = 1280;  // 40 periods of the tone, 20 of the sample
  ASSERT_GE(best_length, 2 * kWindow) << "the title's voices did not sound for 80 ms";
  const size_t first = best_first + (best_length - kWindow) / 2;

  const double tone_level = 8000.0 * 0x7FFF / 0x8000;  // voice volume 0x7FFF, mix 0x8000
  for (const auto* channel : {&g_capture.left, &g_capture.right}) {
    const double tone = amplitude(*channel, first, kWindow, 32);
    const double sample = amplitude(*channel, first, kWindow, 64);
    EXPECT_NEAR(tone, tone_level, 0.01 * tone_level);
    EXPECT_NEAR(sample, 4000, 0.15 * 4000);  // ADPCM at half volume, through the resampler
    // Nothing else of note: the other frequencies up to 8 kHz stay well below.
    for (double period : {16.0, 128.0 / 3, 320.0 / 3, 8.0, 4.0}) {
      EXPECT_LT(amplitude(*channel, first, kWindow, period), 0.05 * tone_level) << period;
    }
  }
}

}  // namespace
