// Test support, header only: recorded audio read back and measured (float samples of a file,
// the first sound, one channel taken out of interleaved samples, the frequency of a tone from
// its rising zero crossings, the amplitude at a known frequency by projection). For tests only.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "portable/byte_order.h"
#include "portable/files.h"

namespace zarn::testing {

// The host-order floats of a file after its first `skip` bytes (a header); none when absent.
inline std::vector<float> floats_of_file(const std::string& path, size_t skip = 0) {
  const std::vector<uint8_t> bytes = sys::read_file(path).value_or(std::vector<uint8_t>{});
  std::vector<float> out(bytes.size() > skip ? (bytes.size() - skip) / sizeof(float) : 0);
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + skip, out.size() * sizeof(float));
  return out;
}

// The interleaved 16-bit samples of a PCM WAV file with the plain 44-byte header; none when the
// file is absent or shorter than its header says.
inline std::vector<int16_t> wav16_samples(const std::string& path) {
  const std::vector<uint8_t> b = sys::read_file(path).value_or(std::vector<uint8_t>{});
  if (b.size() < 44) return {};
  const size_t data = portable::load_le<uint32_t>(&b[40]);
  if (b.size() - 44 < data) return {};
  std::vector<int16_t> out(data / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = portable::load_le<int16_t>(&b[44 + 2 * i]);
  return out;
}

// The first frame of interleaved stereo that is not silent (a device plays silence until its
// stream is resumed).
inline size_t first_sound(const std::vector<float>& stereo) {
  size_t i = 0;
  while (i < stereo.size() && stereo[i] == 0.0f) ++i;
  return i / 2;
}

// Channel `channel` of `frames` interleaved frames of `channels` samples, from frame `first`.
template <typename T>
std::vector<double> channel_of(const T* samples, size_t channels, size_t channel, size_t first, size_t frames) {
  std::vector<double> out(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = double(samples[(first + i) * channels + channel]);
  return out;
}

// Cycles per sample of a clean sine: rising zero crossings, placed by linear interpolation,
// over the whole stretch between the first and the last. 0 with fewer than two.
inline double tone_frequency(const std::vector<double>& x) {
  double first = -1, last = -1;
  size_t crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : double(crossings - 1) / (last - first);
}

// The median of tone_frequency over consecutive windows of `window` samples: a discontinuity of
// the path that played the tone (a skip ahead, an underrun's silence) spoils only the windows it
// falls in, where over the whole stretch it would shift the count of crossings.
inline double median_tone_frequency(const std::vector<double>& x, size_t window) {
  std::vector<double> f;
  for (size_t at = 0; at + window <= x.size(); at += window)
    f.push_back(tone_frequency(std::vector<double>(x.begin() + ptrdiff_t(at), x.begin() + ptrdiff_t(at + window))));
  if (f.empty()) return 0;
  std::nth_element(f.begin(), f.begin() + ptrdiff_t(f.size() / 2), f.end());
  return f[f.size() / 2];
}

// The amplitude of the component at `cycles_per_sample`: exact when the stretch holds whole
// periods of every component, close for long stretches otherwise.
inline double tone_amplitude(const std::vector<double>& x, double cycles_per_sample) {
  double re = 0, im = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double phase = 2 * M_PI * cycles_per_sample * double(n);
    re += x[n] * std::cos(phase);
    im += x[n] * std::sin(phase);
  }
  return x.empty() ? 0 : 2 * std::hypot(re, im) / double(x.size());
}

}  // namespace zarn::testing
