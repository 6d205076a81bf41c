#include "platform/sdl/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "portable/testing/tone.h"

namespace corvane::sdl {
namespace {

constexpr double kAmplitude = 16000;

// Drives the resampler as the device stream does: before each render of `frames`, exactly the
// source frames it is missing are pushed, from a sine at `hz` sampled at `source_rate`.
struct SineDriver {
  SineDriver(double rate, double frequency) : source_rate(rate), hz(frequency) {}
  double source_rate, hz;
  uint64_t next = 0;  // the next source frame
  std::vector<int16_t> scratch;

  void feed(StereoResampler& r, size_t frames, double ratio) {
    const size_t n = r.missing(frames, ratio);
    scratch.resize(2 * n);
    for (size_t i = 0; i < n; ++i, ++next) {
      const double v = kAmplitude * std::sin(2 * M_PI * hz * double(next) / source_rate);
      scratch[2 * i] = int16_t(std::lround(v));
      scratch[2 * i + 1] = int16_t(std::lround(-v));
    }
    ASSERT_EQ(r.push(scratch.data(), n), n);
  }
};

// Output j of a stream that has consumed source frames at `step` per output sits at source
// frame position(j): the sine there, scaled to floats.
void expect_sine_at(const std::vector<float>& out, size_t from, double hz, double source_rate,
                    const std::vector<double>& position, double tolerance) {
  for (size_t j = from; j < position.size(); ++j) {
    const double expected = kAmplitude / 32768 * std::sin(2 * M_PI * hz * position[j] / source_rate);
    ASSERT_NEAR(out[2 * j], expected, tolerance) << j;
    ASSERT_NEAR(out[2 * j + 1], -expected, tolerance) << j;
  }
}

TEST(StereoResampler, ConvertsATonePhaseExactlyAtAnyFixedOrChangingRatio) {
  struct Case {
    double source, device;
    std::vector<double> ratios;  // one per render of 480 frames, repeated
  } cases[] = {
      {32028, 48000, {1.0}},
      {32028, 48000, {1.001}},
      {32028, 48000, {1.001, 0.999, 1.0004}},  // the drift control moving between renders
      {48042, 48000, {1.0}},
      {48000, 44100, {0.9995}},
  };
  for (const Case& c : cases) {
    StereoResampler r;
    r.configure(c.source, c.device, 1024);
    SineDriver sine{c.source, 1000};
    std::vector<float> out;
    std::vector<double> position;
    double at = 0;  // the first output sits on the first source frame
    for (int k = 0; k < 100; ++k) {
      const double ratio = c.ratios[size_t(k) % c.ratios.size()];
      sine.feed(r, 480, ratio);
      std::vector<float> block(2 * 480);
      r.render(block.data(), 480, ratio);
      out.insert(out.end(), block.begin(), block.end());
      for (int j = 0; j < 480; ++j, at += c.source / c.device * ratio) position.push_back(at);
    }
    // Past the start (silence before the first frame), within the kernel's ripple.
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.device << ", " << c.ratios.size() << " ratios");
    expect_sine_at(out, 64, 1000, c.source, position, 2e-4);
  }
}

TEST(StereoResampler, ARatioAboveOnePlaysTheSourceFaster) {
  StereoResampler r;
  r.configure(32028, 48000, 1024);
  SineDriver sine{32028, 1000};
  std::vector<float> out;
  for (int k = 0; k < 200; ++k) {
    sine.feed(r, 480, 1.001);
    std::vector<float> block(2 * 480);
    r.render(block.data(), 480, 1.001);
    out.insert(out.end(), block.begin(), block.end());
  }
  const auto left = zarn::testing::channel_of(out.data(), 2, 0, 1000, out.size() / 2 - 1000);
  EXPECT_NEAR(zarn::testing::tone_frequency(left) * 48000, 1001.0, 0.01);
  // 480 outputs at 1.001 consume 1.001 x 320.28 source frames each.
  EXPECT_NEAR(double(sine.next), 200 * 480 * 32028.0 / 48000 * 1.001, 40.0);
}

TEST(StereoResampler, DownsamplingRemovesWhatTheDeviceCannotCarry) {
  StereoResampler r;
  r.configure(48042, 32000, 1024);
  SineDriver sine{48042, 20000};  // above 16 kHz: it would fold back to 12 kHz
  std::vector<float> out;
  for (int k = 0; k < 40; ++k) {
    sine.feed(r, 480, 1.0);
    std::vector<float> block(2 * 480);
    r.render(block.data(), 480, 1.0);
    out.insert(out.end(), block.begin(), block.end());
  }
  float peak = 0;
  for (size_t i = 200; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_LT(peak, 1e-3f * float(kAmplitude / 32768));
}

TEST(StereoResampler, FramesNeverPushedPlayAsSilenceAndTheStreamGoesOn) {
  StereoResampler r;
  r.configure(32028, 48000, 1024);
  std::vector<float> out(2 * 480, 1.0f);
  r.render(out.data(), 480, 1.0);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  // Data that comes later plays from then on.
  const size_t need = r.missing(480, 1.0);
  EXPECT_GT(need, 300u);
  EXPECT_LT(need, 340u);
  std::vector<int16_t> ones(2 * need, 8192);
  ASSERT_EQ(r.push(ones.data(), need), need);
  r.render(out.data(), 480, 1.0);
  EXPECT_NEAR(out[2 * 240], 0.25f, 1e-3f);
}

}  // namespace
}  // namespace corvane::sdl
