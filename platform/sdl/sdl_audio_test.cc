// The device stream on SDL 2's disk driver, which plays the device's buffers into a file at
// the pace of real time: what reaches the file is what a speaker would have played.
#include "platform/sdl/sdl_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/sdl/sdl.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/tone.h"

namespace corvane::sdl {
namespace {

using zarn::testing::EnvGuard;
using zarn::testing::TempDir;

constexpr double kAmplitude = 16000;

// The stream's source: a 1 kHz sine, as many frames as each request asks for.
struct Source {
  // Must match the rate the stream was given, or the tone would not come out at 1 kHz. It is a
  // plain double, so the test changes it only while the stream is locked.
  double rate = 32028;
  // Runs on across requests so that the sine keeps its phase; starting again at 0 each time would
  // put a jump at each request's edge and spoil the frequency measurement.
  uint64_t next = 0;
  std::atomic<int> requests{0};
  std::atomic<int> last_request_bytes{0};
  std::vector<int16_t> scratch = std::vector<int16_t>(2 * 65536);

  static void pull(void* user, AudioStream* stream, int additional, int) {
    auto& s = *static_cast<Source*>(user);
    // Four bytes make a stereo frame, and scratch holds 65536 of them, which caps a single
    // request.
    const int frames = std::min(additional / 4, 65536);
    for (int i = 0; i < frames; ++i, ++s.next) {
      const double v = kAmplitude * std::sin(2 * M_PI * 1000.0 * double(s.next) / s.rate);
      s.scratch[2 * i] = int16_t(std::lround(v));
      // The right channel is the left one inverted, so if the two were ever mixed the tone would
      // cancel and the level checks would fail.
      s.scratch[2 * i + 1] = int16_t(std::lround(-v));
    }
    put_audio_stream_data(stream, s.scratch.data(), frames * 4);
    s.requests.fetch_add(1);
    s.last_request_bytes.store(additional);
  }
};

// Records what the postmix callback is told. The fields are atomics because see runs on the audio
// thread; calls goes up last, after the format is stored.
struct Postmix {
  std::atomic<int> calls{0};
  std::atomic<int> freq{0}, channels{0};
  static void see(void* user, const AudioSpec* spec, float*, int) {
    auto& p = *static_cast<Postmix*>(user);
    p.freq = spec->freq;
    p.channels = spec->channels;
    p.calls.fetch_add(1);
  }
};

// The environment is set before a test body calls init_audio, which is when SDL picks its driver.
// Member order matters: file is built from dir, and out from file.
class DiskDevice : public ::testing::Test {
 protected:
  TempDir dir{"zarn-sdl-audio"};
  std::string file = dir / "played.raw";
  EnvGuard driver{"SDL_AUDIODRIVER", "disk"};
  EnvGuard out{"SDL_DISKAUDIOFILE", file.c_str()};
  EnvGuard delay{"SDL_DISKAUDIODELAY", nullptr};  // real-time pace
};

TEST_F(DiskDevice, PlaysTheSourceConvertedToTheDeviceRateAtTheRatioAndGainSet) {
  struct Case {
    // The first case changes only the gain and the second only the ratio, so a failure points at
    // one of them.
    float gain, ratio;
  } cases[] = {{0.5f, 1.0f}, {1.0f, 1.25f}};
  for (const Case& c : cases) {
    ASSERT_TRUE(init_audio()) << error();
    EXPECT_STREQ(current_audio_driver(), "disk");
    Source source;
    Postmix post;
    AudioStream* stream = open_audio_device_stream({AudioFormat::s16, 2, 32028}, Source::pull, &source);
    ASSERT_NE(stream, nullptr) << error();
    AudioSpec device;
    int buffer = 0;
    ASSERT_TRUE(get_audio_device_format(stream, &device, &buffer));
    EXPECT_EQ(device.format, AudioFormat::f32);
    EXPECT_EQ(device.channels, 2);
    ASSERT_GT(device.freq, 0);
    EXPECT_TRUE(set_audio_stream_gain(stream, c.gain));
    EXPECT_TRUE(set_audio_stream_frequency_ratio(stream, c.ratio));
    EXPECT_FLOAT_EQ(get_audio_stream_frequency_ratio(stream), c.ratio);
    // The refused ratio must leave the earlier one in force; the frequency measured from the file
    // would show it if it did not.
    EXPECT_FALSE(set_audio_stream_frequency_ratio(stream, 0.0f));
    ASSERT_TRUE(set_audio_postmix_callback(stream, Postmix::see, &post));
    ASSERT_TRUE(resume_audio_stream_device(stream));
    // At about 10 ms a buffer this is some 40 callbacks. The checks ask for more than 10 of them
    // and 100 ms of sound, which leaves room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Ends the callback before the file and the counters are read, and while source and post,
    // which it points to, are still in scope.
    destroy_audio_stream(stream);
    quit_audio();

    EXPECT_GT(post.calls.load(), 10);
    EXPECT_EQ(post.freq.load(), device.freq);
    EXPECT_EQ(post.channels.load(), 2);
    // The disk driver's file: float stereo frames at the device rate.
    const std::vector<float> s = zarn::testing::floats_of_file(file);
    // Starts 200 frames after the first sound so that the onset of the tone stays out of the
    // measurements.
    const size_t first = zarn::testing::first_sound(s) + 200, frames = s.size() / 2;
    ASSERT_GT(frames, first + size_t(device.freq) / 10) << "less than 100 ms played";
    const auto left = zarn::testing::channel_of(s.data(), 2, 0, first, frames - first);
    const auto right = zarn::testing::channel_of(s.data(), 2, 1, first, frames - first);
    // A ratio of 1.25 plays the 1000 Hz tone at 1250 Hz.
    const double hz = 1000.0 * c.ratio;
    EXPECT_NEAR(zarn::testing::tone_frequency(left) * device.freq, hz, 0.05) << c.ratio;
    // Expected float level: 0.5 * 16000 / 32768 is about 0.244, and about 0.488 at full gain.
    const double level = c.gain * kAmplitude / 32768;
    EXPECT_NEAR(zarn::testing::tone_amplitude(left, hz / device.freq), level, 0.01 * level);
    EXPECT_NEAR(zarn::testing::tone_amplitude(right, hz / device.freq), level, 0.01 * level);
  }
}

TEST_F(DiskDevice, TheStreamLockHoldsTheCallbackOffAndAFormatChangeTakesEffectUnderIt) {
  ASSERT_TRUE(init_audio()) << error();
  Source source;
  AudioStream* stream = open_audio_device_stream({AudioFormat::s16, 2, 32028}, Source::pull, &source);
  ASSERT_NE(stream, nullptr) << error();
  AudioSpec device;
  get_audio_device_format(stream, &device, nullptr);
  ASSERT_TRUE(resume_audio_stream_device(stream));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(source.requests.load(), 0);
  // Bytes in one request at 32028 Hz, the base for the final comparison; 48042 is exactly 1.5
  // times that rate.
  const int slow = source.last_request_bytes.load();

  ASSERT_TRUE(lock_audio_stream(stream));
  // Read once the lock is held, when no callback can be halfway through. The 60 ms wait spans
  // several buffers, so a callback that ignored the lock would raise the count.
  const int held = source.requests.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(source.requests.load(), held) << "a callback ran while the stream was locked";
  // A float source is refused, and the valid change after it must still work.
  EXPECT_FALSE(set_audio_stream_format(stream, {AudioFormat::f32, 2, 48042}));
  ASSERT_TRUE(set_audio_stream_format(stream, {AudioFormat::s16, 2, 48042}));
  // Changed under the same lock as the stream's format, so no request is filled at a rate the
  // stream does not have.
  source.rate = 48042;
  ASSERT_TRUE(unlock_audio_stream(stream));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  destroy_audio_stream(stream);
  quit_audio();

  // A device buffer now takes 1.5 times the source frames.
  EXPECT_NEAR(double(source.last_request_bytes.load()) / slow, 48042.0 / 32028, 0.1);
}

// With no audio subsystem running, opening a device must fail as well and give null. The null
// callback is harmless here because no device opens to call it.
TEST(SdlAudio, AnUnknownDriverFailsWithSdlsReason) {
  EnvGuard driver("SDL_AUDIODRIVER", "no-such-driver");
  EXPECT_FALSE(init_audio());
  EXPECT_FALSE(error().empty());
  EXPECT_EQ(open_audio_device_stream({AudioFormat::s16, 2, 32028}, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace corvane::sdl
