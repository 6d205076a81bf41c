// One step of the DSP ADPCM decoder (8-byte frames: a header byte holding the coefficient pair
// in bits 4-6 and the scale shift in bits 0-3, then fourteen 4-bit samples). Shared by the
// accelerator and the encoder of the test data, which must predict exactly what it decodes.
#pragma once
#include <cstdint>

#include "runtime/audio/saturate.h"

namespace zarn::audio {

inline constexpr uint32_t kAdpcmFrameBytes = 8;
inline constexpr uint32_t kAdpcmFrameSamples = 14;
inline constexpr uint32_t kAdpcmCoefficientPairs = 8;

// The sample after history (yn1 newest, yn2) with Q11 coefficients and a signed 4-bit value;
// 64-bit sums, saturated to 16 bits.
inline int16_t adpcm_decode(int64_t c1, int64_t c2, int16_t yn1, int16_t yn2, int32_t nibble, uint32_t scale) {
  const int64_t predicted = (c1 * yn1 + c2 * yn2 + 1024) >> 11;
  return saturate16(predicted + int64_t(nibble) * (int64_t{1} << (scale & 0xF)));
}

}  // namespace zarn::audio
