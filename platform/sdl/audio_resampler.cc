#include "platform/sdl/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::sdl {
namespace {

constexpr int kTaps = 2 * StereoResampler::kHalfTaps;
// The passband ends this far below the lower of the two Nyquist frequencies, where the 32-tap
// Kaiser window has room to reach its stopband.
constexpr double kCutoff = 0.9;
constexpr double kKaiserBeta = 8.0;

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 32; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

}  // namespace

void StereoResampler::configure(double source_rate, double device_rate, size_t max_frames) {
  base_step_ = source_rate / device_rate;
  // Downsampling narrows the kernel's band to the device's Nyquist frequency.
  const double band = kCutoff * std::min(1.0, 1.0 / base_step_);
  table_.assign(size_t(kPhases + 1) * kTaps, 0.0f);
  const double norm = bessel_i0(kKaiserBeta);
  for (int p = 0; p <= kPhases; ++p) {
    const double frac = double(p) / kPhases;
    double sum = 0;
    double row[kTaps];
    for (int t = 0; t < kTaps; ++t) {
      const double x = (t - kHalfTaps + 1) - frac;  // distance of the tap from the output
      const double u = x / kHalfTaps;
      const double window = std::fabs(u) >= 1 ? 0 : bessel_i0(kKaiserBeta * std::sqrt(1 - u * u)) / norm;
      const double sinc = x == 0 ? 1 : std::sin(M_PI * band * x) / (M_PI * band * x);
      row[t] = band * sinc * window;
      sum += row[t];
    }
    for (int t = 0; t < kTaps; ++t) table_[size_t(p) * kTaps + t] = float(row[t] / sum);
  }
  capacity_ = size_t(std::ceil(double(max_frames + 1) * base_step_ * kMaxRatio)) + 2 * kTaps + 2;
  buffer_.assign(2 * capacity_, 0.0f);
  // History of silence before the first frame, which the first output is centred on.
  count_ = kHalfTaps - 1;
  position_ = kHalfTaps - 1;
}

size_t StereoResampler::end_for(size_t frames, double step) const {
  if (frames == 0) return count_;
  return size_t(std::floor(position_ + double(frames - 1) * step)) + kHalfTaps + 1;
}

size_t StereoResampler::missing(size_t frames, double ratio) const {
  const size_t end = end_for(frames, base_step_ * std::clamp(ratio, 1.0 / kMaxRatio, kMaxRatio));
  return end > count_ ? end - count_ : 0;
}

size_t StereoResampler::push(const int16_t* frames, size_t count) {
  const size_t n = std::min(count, capacity_ - count_);
  float* into = &buffer_[2 * count_];
  for (size_t i = 0; i < 2 * n; ++i) into[i] = float(frames[i]) * (1.0f / 32768.0f);
  count_ += n;
  return n;
}

void StereoResampler::render(float* out, size_t frames, double ratio) {
  const double step = base_step_ * std::clamp(ratio, 1.0 / kMaxRatio, kMaxRatio);
  // Whatever was not pushed plays as silence, and so does what the consumption skips over.
  const size_t end = std::min(capacity_, std::max(end_for(frames, step), size_t(position_ + double(frames) * step) + 1));
  if (end > count_) {
    std::fill(buffer_.begin() + 2 * count_, buffer_.begin() + 2 * end, 0.0f);
    count_ = end;
  }
  for (size_t j = 0; j < frames; ++j) {
    const double centre = position_ + double(j) * step;
    const size_t base = size_t(centre);
    const double phase = (centre - double(base)) * kPhases;
    const size_t p = std::min(size_t(phase), size_t(kPhases - 1));
    const float w = float(phase - double(p));
    const float* a = &table_[p * kTaps];
    const float* b = a + kTaps;
    const float* x = &buffer_[2 * (base - (kHalfTaps - 1))];
    float left = 0, right = 0;
    for (int t = 0; t < kTaps; ++t) {
      const float c = a[t] + w * (b[t] - a[t]);
      left += c * x[2 * t];
      right += c * x[2 * t + 1];
    }
    out[2 * j] = left;
    out[2 * j + 1] = right;
  }
  position_ += double(frames) * step;
  // Keep the history the next output needs; drop the rest.
  const size_t keep_from = std::min(count_, size_t(position_) - (kHalfTaps - 1));
  if (keep_from > 0) {
    std::memmove(buffer_.data(), buffer_.data() + 2 * keep_from, (count_ - keep_from) * 2 * sizeof(float));
    count_ -= keep_from;
    position_ -= double(keep_from);
  }
}

}  // namespace corvane::sdl
