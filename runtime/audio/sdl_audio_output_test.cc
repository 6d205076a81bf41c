// The SDL output on SDL 2's disk driver, fed in real time as the game feeds it.
#include "runtime/audio/sdl_audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "portable/testing/tone.h"
#include "runtime/audio/audio_output_testing.h"
#include "runtime/audio/audio_test_support.h"
#include "runtime/audio/wav_writer.h"

namespace zarn::audio {
namespace {

namespace fs = std::filesystem;
using testing::DiskDriver;
using testing::kToneHz;
using testing::kToneLevel;
using testing::LogCapture;
using testing::text_of_file;

// The drift control may pitch the tone by at most 0.1 %; the resampler's own error is below
// 0.01 Hz (its test measures it).
constexpr double kPitchToleranceHz = kToneHz * 0.001 + 0.01;
// The pitch is measured over 50 ms windows of the 48 kHz device, of which the median counts: a
// skip ahead (the queue's answer to a device that plays slower than real time, as the disk
// driver does on a loaded machine) spoils only the window it falls in.
constexpr size_t kPitchWindow = 2400;

// Whether the output can be held to "no underrun": the game must have fed it in real time. This
// test's own thread is the game, and on a loaded machine it can wait for a processor longer than
// the queue holds; within half the queue's 64 ms target of real time, an underrun is the output's.
constexpr double kFeederSlack = 0.032;
constexpr int kFeedAttempts = 3;

TEST(SdlAudioOutput, PlaysTheGamesToneWithoutAnUnderrunOncePrimed) {
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE(attempt);
    DiskDriver disk;
    SdlAudioOutput out;
    ASSERT_TRUE(out.open(AudioOutputConfig{}, 32028));
    const double late = testing::play_tone_in_real_time(out, 2.0);
    const OutputStats s = out.stats();
    out.close();
    const bool kept_time = late <= kFeederSlack;
    if (!kept_time && attempt < kFeedAttempts) continue;

    EXPECT_EQ(s.received, 64056u);
    EXPECT_NEAR(s.ratio, 1.0, 0.001 + 1e-6);
    const std::vector<float> played = disk.played_frames();
    const size_t first = zarn::testing::first_sound(played) + 1000, frames = played.size() / 2;
    ASSERT_GT(frames, first + 48000) << "less than a second played";
    const auto left = zarn::testing::channel_of(played.data(), 2, 0, first, frames - first);
    EXPECT_NEAR(zarn::testing::median_tone_frequency(left, kPitchWindow) * 48000, kToneHz, kPitchToleranceHz);
    if (!kept_time) {
      GTEST_SKIP() << "the feeding thread fell " << late * 1000 << " ms behind real time in each of " << kFeedAttempts
                   << " runs: underruns not checked";
    }
    EXPECT_EQ(s.resumes, 1u);
    EXPECT_EQ(s.underruns, 0u) << "the feeder kept within " << late * 1000 << " ms of real time";
    // The level over 200 ms early on, before the disk driver's slow clock has piled up enough to
    // skip (the pitch barely moves over that stretch).
    const auto early = zarn::testing::channel_of(played.data(), 2, 0, first, 9600);
    const double cycles = zarn::testing::tone_frequency(early);
    EXPECT_NEAR(zarn::testing::tone_amplitude(early, cycles), kToneLevel / 32768, 0.01 * kToneLevel / 32768);
    return;
  }
}

TEST(SdlAudioOutput, TheCaptureRecordsBothEndsAndMuteSilencesOnlyTheDevice) {
  for (const bool mute : {false, true}) {
    SCOPED_TRACE(mute ? "muted" : "playing");
    DiskDriver disk;
    const std::string prefix = disk.dir / "cap";
    AudioOutputConfig config;
    config.capture_prefix = prefix;
    config.mute = mute;
    SdlAudioOutput out;
    ASSERT_TRUE(out.open(config, 32028));
    testing::play_tone_in_real_time(out, 1.0);
    out.close();

    for (const char* suffix : {"-feed.wav", "-device.wav", "-device.csv", "-events.csv", "-t0.txt", "-push.csv"}) {
      EXPECT_TRUE(fs::exists(prefix + suffix)) << suffix;
    }
    const std::vector<float> played = disk.played_frames();
    const std::vector<float> mixed = zarn::testing::floats_of_file(prefix + "-device.wav", kWavHeaderBytes);
    ASSERT_GT(mixed.size(), 2u * 24000);
    if (mute) {
      for (float v : played) ASSERT_EQ(v, 0.0f);
    } else {
      // The device played exactly the mix the capture recorded (after the silence of the pause).
      ASSERT_GE(played.size(), mixed.size());
      EXPECT_TRUE(std::equal(mixed.begin(), mixed.end(), played.end() - ptrdiff_t(mixed.size())));
    }
    const auto left = zarn::testing::channel_of(mixed.data(), 2, 0, zarn::testing::first_sound(mixed) + 1000, 9600);
    const double cycles = zarn::testing::median_tone_frequency(left, kPitchWindow);
    EXPECT_NEAR(cycles * 48000, kToneHz, kPitchToleranceHz);
    EXPECT_NEAR(zarn::testing::tone_amplitude(left, cycles), kToneLevel / 32768, 0.01 * kToneLevel / 32768);

    // What the stream was fed is what SDL asked for.
    uint64_t requested = 0;
    std::istringstream csv(text_of_file(prefix + "-device.csv"));
    for (std::string line; std::getline(csv, line);) {
      long long t = 0;
      unsigned frames = 0, fill = 0;
      if (std::sscanf(line.c_str(), "request,%lld,%u,%u", &t, &frames, &fill) == 3) requested += frames;
    }
    const size_t fed = (sys::read_file(prefix + "-feed.wav").value().size() - 44) / 4;
    EXPECT_EQ(fed, requested);
    EXPECT_NE(text_of_file(prefix + "-events.csv").find(",primed,"), std::string::npos);
    // The game's submissions as bursts: at most one per 2.5 ms step (late steps merge), each
    // at least 2 ms after the one before, holding every frame submitted.
    std::istringstream pushes(text_of_file(prefix + "-push.csv"));
    uint64_t pushed = 0, bursts = 0;
    for (std::string line; std::getline(pushes, line);) {
      long long t = 0, gap = 0;
      unsigned frames = 0;
      if (std::sscanf(line.c_str(), "%lld,%lld,%u", &t, &gap, &frames) != 3) continue;
      if (bursts++ > 0) {
        EXPECT_GE(gap, 2000) << line;
      }
      pushed += frames;
    }
    EXPECT_EQ(pushed, 32024u);  // one second in whole blocks of 8
    EXPECT_GT(bursts, 0u);
    EXPECT_LE(bursts, 401u);
  }
}

// The warning is the audiowarn category's: with every other category on it stays unsaid.
TEST(SdlAudioOutput, WithoutADeviceTheOutputStaysClosedWithOneWarningWhenWarningsAreOn) {
  zarn::testing::EnvGuard driver("SDL_AUDIODRIVER", "no-such-driver");
  for (const bool warnings : {true, false}) {
    SCOPED_TRACE(warnings ? "audiowarn on" : "audiowarn off");
    const uint32_t warn = 1u << uint32_t(AudioLog::audiowarn);
    LogCapture log(warnings ? warn : kAudioLogAll & ~warn);
    SdlAudioOutput out;
    EXPECT_FALSE(out.open(AudioOutputConfig{}, 32028));
    EXPECT_FALSE(out.is_open());
    const int16_t frames[16] = {};
    out.submit(frames, 8, 32028);
    const OutputStats s = out.stats();
    EXPECT_EQ(s.received, 0u);
    EXPECT_EQ(s.ratio, 1.0f);
    if (!warnings) {
      EXPECT_EQ(log.lines.size(), 0u);
      continue;
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "audiowarn");
    EXPECT_EQ(log.lines[0].second.rfind("SDL: audio unavailable (", 0), 0u) << log.lines[0].second;
    EXPECT_NE(log.lines[0].second.find("), no sound"), std::string::npos);
  }
}

// The stream callback reads the input rate (for the capture) while the game changes it: each
// change is made with the stream locked, which the thread sanitizer checks in its tree. Changes
// as fast as they come keep the lock busy, so that the callback often waits for it and reads the
// rate as soon as it is let go; then the tone plays at the last rate.
TEST(SdlAudioOutput, RateChangesWhileTheDevicePullsEndWithPlaybackAtTheLastRate) {
  DiskDriver disk;
  AudioOutputConfig config;
  config.capture_prefix = disk.dir / "cap";
  SdlAudioOutput out;
  ASSERT_TRUE(out.open(config, 32028));
  const int16_t block[16] = {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  uint64_t changes = 0;
  for (; std::chrono::steady_clock::now() < end; ++changes) out.submit(block, 8, changes % 2 ? 32028 : 48042);
  const uint64_t resumes = out.stats().resumes;
  testing::play_tone_in_real_time(out, 0.3, 48042);
  EXPECT_EQ(out.input_rate(), 48042u);
  const OutputStats s = out.stats();
  out.close();
  EXPECT_GT(changes, 10u);
  EXPECT_GT(s.resumes, resumes) << "the tone played at the last rate";
  uint64_t requested = 0;
  std::istringstream csv(text_of_file(disk.dir / "cap-device.csv"));
  for (std::string line; std::getline(csv, line);) {
    long long t = 0;
    unsigned frames = 0, fill = 0;
    if (std::sscanf(line.c_str(), "request,%lld,%u,%u", &t, &frames, &fill) == 3) requested += frames;
  }
  EXPECT_EQ((sys::read_file(disk.dir / "cap-feed.wav").value().size() - 44) / 4, requested);
}

TEST(SdlAudioOutput, ANewInputRateRestartsTheQueueAtThatRate) {
  DiskDriver disk;
  LogCapture log;
  SdlAudioOutput out;
  ASSERT_TRUE(out.open(AudioOutputConfig{}, 32028));
  EXPECT_EQ(log.count("SDL: output opened (disk), input 32028 Hz, device 48000 Hz 2 channels"), 1);
  EXPECT_EQ(log.count("queue: target 64 ms, max 250 ms, drift compensated (+/-0.10 %)"), 1);
  const int16_t frames[16] = {};
  out.submit(frames, 8, 32028);
  out.submit(frames, 8, 48042);
  EXPECT_EQ(out.input_rate(), 48042u);
  EXPECT_EQ(out.queue()->target_frames(), 3074u);
  EXPECT_EQ(out.queue()->fill(), 8u) << "only the frames at the new rate";
  EXPECT_EQ(out.stats().received, 16u);
  out.close();
  EXPECT_EQ(log.count("SDL: input rate 32028 -> 48042 Hz"), 1);
  EXPECT_EQ(log.count("SDL: output closed (16 frames received, 0 lost"), 1);
}

}  // namespace
}  // namespace zarn::audio
