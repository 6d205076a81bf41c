// A DSP ADPCM encoder for the test title's sample data: eight coefficient pairs (seven fixed
// second-order predictors and the least-squares predictor of the whole signal), and for each
// 14-sample frame the pair and scale whose decoded frame is closest to the input, found by
// encoding the frame with every choice against the decoder's own step.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zarn::audio_data {

struct AdpcmSample {
  int16_t coefficients[16] = {};  // eight pairs, Q11
  std::vector<uint8_t> data;      // 8-byte frames
  uint32_t sample_count = 0;
  // What a looping voice reloads at its loop start: that frame's header and the decoded
  // history just before the loop sample.
  uint8_t loop_pred_scale = 0;
  int16_t loop_yn1 = 0, loop_yn2 = 0;
  // Nibble addresses relative to the data's start: first sample, loop sample, last sample.
  uint32_t start_nibble() const { return 2; }
  uint32_t nibble_of(uint32_t sample) const;
  uint32_t end_nibble() const { return nibble_of(sample_count - 1); }
};

AdpcmSample encode_adpcm(std::span<const int16_t> pcm, uint32_t loop_start);

// count samples of amplitude x sin(2 pi f n / rate), rounded.
std::vector<int16_t> sine_wave(double frequency, double rate, uint32_t count, double amplitude);

}  // namespace zarn::audio_data
