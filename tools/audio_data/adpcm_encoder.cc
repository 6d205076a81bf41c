/*
 * Turns 16-bit PCM into ADPCM frames by trying out encodings and keeping the closest. encode_adpcm
 * settles all the coefficient pairs first, then encode_frame picks a pair and scale for one frame
 * at a time by least squared error. Frames must be encoded in order, because the last two decoded
 * samples of one frame predict the start of the next. That history is decoder output, not input,
 * so both sides predict from the same values.
 */
#include "tools/audio_data/adpcm_encoder.h"

#include <cmath>
#include <limits>

#include "runtime/audio/adpcm.h"

namespace zarn::audio_data {
namespace {

using zarn::audio::adpcm_decode;
using zarn::audio::kAdpcmFrameBytes;
using zarn::audio::kAdpcmFrameSamples;

constexpr uint32_t kMaxScale = 12;  // a nibble of 7 << 12 already spans the 16-bit range
// Common second-order predictors in Q11: none, first order, and resonators of decreasing
// bandwidth; the eighth pair is the signal's own least-squares predictor.
constexpr int16_t kFixedPairs[7][2] = {{0, 0}, {2048, 0}, {4096, -2048}, {3584, -1536},
                                       {3072, -1024}, {1024, 0}, {1536, -512}};

void least_squares_pair(std::span<const int16_t> x, int16_t* pair) {
  // Minimises sum (x[n] - a x[n-1] - b x[n-2])^2.
  double r11 = 0, r12 = 0, r22 = 0, r01 = 0, r02 = 0;
  for (size_t n = 2; n < x.size(); ++n) {
    const double x0 = x[n], x1 = x[n - 1], x2 = x[n - 2];
    r11 += x1 * x1, r12 += x1 * x2, r22 += x2 * x2, r01 += x0 * x1, r02 += x0 * x2;
  }
  const double det = r11 * r22 - r12 * r12;
  double a = 0, b = 0;
  // Silence, a constant signal or fewer than three samples gives a zero determinant, so the pair
  // stays 0, 0 instead of dividing by zero.
  if (std::fabs(det) > 1e-9) {
    a = (r01 * r22 - r02 * r12) / det;
    b = (r02 * r11 - r01 * r12) / det;
  }
  // In Q11 a factor of 1.0 is 2048. A pure tone with phase step w has a = 2 cos(w) and b = -1, so
  // 500 Hz at 16 kHz gives about 4017 and -2048.
  pair[0] = int16_t(std::clamp(std::lround(a * 2048), -32768L, 32767L));
  pair[1] = int16_t(std::clamp(std::lround(b * 2048), -32768L, 32767L));
}

struct FrameChoice {
  double error = std::numeric_limits<double>::infinity();
  uint8_t header = 0;
  uint8_t nibbles[kAdpcmFrameSamples] = {};
  int16_t yn1 = 0, yn2 = 0;
  int16_t decoded[kAdpcmFrameSamples] = {};
};

FrameChoice encode_frame(const int16_t* coefs, const int16_t* x, uint32_t n, int16_t yn1, int16_t yn2) {
  FrameChoice best;
  for (uint32_t pair = 0; pair < zarn::audio::kAdpcmCoefficientPairs; ++pair) {
    for (uint32_t scale = 0; scale <= kMaxScale; ++scale) {
      FrameChoice c;
      c.error = 0;
      c.header = uint8_t(pair << 4 | scale);
      int16_t h1 = yn1, h2 = yn2;
      for (uint32_t i = 0; i < n; ++i) {
        // Adding 1024, half of 2048, makes the shift round to nearest. With coefficients 4096 and
        // -2048 and history 100, 90 the prediction is 110. The two products can reach 2^31
        // together, hence 64 bits.
        const int64_t predicted = (int64_t{coefs[2 * pair]} * h1 + int64_t{coefs[2 * pair + 1]} * h2 + 1024) >> 11;
        const double step = double(int64_t{1} << scale);
        const long q = std::clamp(std::lround(double(x[i] - predicted) / step), -8L, 7L);
        const int16_t y = adpcm_decode(coefs[2 * pair], coefs[2 * pair + 1], h1, h2, int32_t(q), scale);
        const double e = double(x[i]) - y;
        c.error += e * e;
        c.nibbles[i] = uint8_t(q & 0xF);
        c.decoded[i] = y;
        h2 = h1;
        h1 = y;
      }
      c.yn1 = h1;
      c.yn2 = h2;
      // Strictly less, so a tie keeps the lower pair and scale: a silent start gets header 0.
      if (c.error < best.error) best = c;
    }
  }
  return best;
}

}  // namespace

// A frame is 16 nibbles, of which the first two are its header, so sample 14 is at 16 + 2 + 0 =
// 18.
uint32_t AdpcmSample::nibble_of(uint32_t sample) const {
  return 2 * kAdpcmFrameBytes * (sample / kAdpcmFrameSamples) + 2 + sample % kAdpcmFrameSamples;
}

AdpcmSample encode_adpcm(std::span<const int16_t> pcm, uint32_t loop_start) {
  AdpcmSample out;
  for (uint32_t p = 0; p < 7; ++p) {
    out.coefficients[2 * p] = kFixedPairs[p][0];
    out.coefficients[2 * p + 1] = kFixedPairs[p][1];
  }
  least_squares_pair(pcm, out.coefficients + 14);
  out.sample_count = uint32_t(pcm.size());
  const uint32_t frames = (out.sample_count + kAdpcmFrameSamples - 1) / kAdpcmFrameSamples;
  // Zeroed because nibbles are ORed in below; the spare nibbles of a short last frame stay 0.
  out.data.assign(frames * kAdpcmFrameBytes, 0);
  int16_t yn1 = 0, yn2 = 0;
  std::vector<int16_t> decoded;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t first = f * kAdpcmFrameSamples;
    const uint32_t n = std::min<uint32_t>(kAdpcmFrameSamples, out.sample_count - first);
    const FrameChoice c = encode_frame(out.coefficients, pcm.data() + first, n, yn1, yn2);
    uint8_t* frame = out.data.data() + f * kAdpcmFrameBytes;
    frame[0] = c.header;
    for (uint32_t i = 0; i < n; ++i) frame[1 + i / 2] |= uint8_t(i % 2 ? c.nibbles[i] : c.nibbles[i] << 4);
    decoded.insert(decoded.end(), c.decoded, c.decoded + n);
    if (loop_start >= first && loop_start < first + n) out.loop_pred_scale = c.header;
    yn1 = c.yn1;
    yn2 = c.yn2;
  }
  // A loop to sample 0 gets zero history, the same state the first frame was encoded from.
  out.loop_yn1 = loop_start >= 1 && loop_start <= decoded.size() ? decoded[loop_start - 1] : 0;
  out.loop_yn2 = loop_start >= 2 && loop_start <= decoded.size() ? decoded[loop_start - 2] : 0;
  return out;
}

std::vector<int16_t> sine_wave(double frequency, double rate, uint32_t count, double amplitude) {
  std::vector<int16_t> out(count);
  for (uint32_t n = 0; n < count; ++n) {
    out[n] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * n / rate)));
  }
  return out;
}

}  // namespace zarn::audio_data
