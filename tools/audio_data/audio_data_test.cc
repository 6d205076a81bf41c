/*
 * Checks forged ucode images and encoded ADPCM against the runtime's own hash and accelerator. The
 * ADPCM tests synthesise tones, encode them with the loop at sample 0 and play them through
 * Decoder, which holds the frames at the start of its audio memory. One test bounds the error of a
 * single pass; the other plays past the end and compares the second pass with the first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/audio/accelerator.h"
#include "runtime/audio/ucode_hash.h"
#include "tools/audio_data/adpcm_encoder.h"
#include "tools/audio_data/ucode_image.h"

namespace {

using namespace zarn::audio_data;
using zarn::audio::AxHleAccelerator;
using zarn::audio::AxParamBlock;
using zarn::audio::UcodeMemory;

TEST(UcodeImage, EveryHashIsReachedAndTheLabelLeadsTheImage) {
  for (uint32_t hash : {0x07F88145u, 0x3389A79Eu, 0x4E8A8B21u, 0x65D6CC6Fu, 0u, 0xFFFFFFFFu, 0x80000001u}) {
    for (uint32_t size : {32u, 1024u, 4096u + 32u}) {
      SCOPED_TRACE(::testing::Message() << std::hex << hash << " size " << std::dec << size);
      const auto image = forge_ucode_image("label", size, hash);
      ASSERT_EQ(image.size(), size);
      // The hash covers the label too, so the forged bytes have to account for it.
      EXPECT_EQ(zarn_dsp_ucode_hash(image.data(), image.size()), hash);
      EXPECT_EQ(std::string(image.begin(), image.begin() + 5), "label");
    }
  }
}

// A voice that loops to sample 0 with the encoder's loop context, decoded by the runtime's own
// accelerator out of audio memory.
struct Decoder {
  // Declaration order matters: memory takes a pointer into aram, and acc a pointer to memory. The
  // object points into itself, so it must not be copied.
  std::vector<uint8_t> aram = std::vector<uint8_t>(1 << 16, 0);
  UcodeMemory memory{nullptr, 0, aram.data(), uint32_t(aram.size())};
  AxParamBlock pb{};
  AxHleAccelerator acc{&memory};

  explicit Decoder(const AdpcmSample& a) {
    std::copy(a.data.begin(), a.data.end(), aram.begin());
    pb[zarn::audio::kPbLoop] = 1;
    pb[zarn::audio::kPbLoopPredScale] = a.loop_pred_scale;
    pb[zarn::audio::kPbLoopYn1] = uint16_t(a.loop_yn1);
    pb[zarn::audio::kPbLoopYn2] = uint16_t(a.loop_yn2);
    acc.bind_voice(&pb);
    acc.format = zarn::audio::kFormatAdpcm;
    // Playback starts at nibble 2, past the header, so the first frame's header is loaded by hand.
    acc.pred_scale = a.data[0];
    acc.set_loop_address(a.start_nibble());
    acc.set_current_address(a.start_nibble());
    acc.set_end_address(a.end_nibble());
  }
  // Continues from where the last call stopped, so calls in a row play on through the loop.
  std::vector<int16_t> read(const AdpcmSample& a, uint32_t n) {
    std::vector<int16_t> out(n);
    for (auto& s : out) s = acc.read_sample(a.coefficients);
    return out;
  }
};

double rms(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum / double(v.size()));
}

// The stated tolerance: the decoded signal's RMS error is at most 1% of the signal's RMS level
// (40 dB below it) for a pure tone and 2% (34 dB) for a mix of two tones, and no sample is off
// by more than 4% of full scale.
TEST(Adpcm, ToolEncodedSamplesDecodeBackWithinTolerance) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    double rms_tolerance;
  };
  std::vector<int16_t> two_tones = sine_wave(440, 32000, 5000, 9000);
  const auto high = sine_wave(3100, 32000, 5000, 6000);
  // The amplitudes add up to 15000, so the sum fits in 16 bits.
  for (size_t i = 0; i < two_tones.size(); ++i) two_tones[i] = int16_t(two_tones[i] + high[i]);
  const Case cases[] = {
      {"500 Hz at 16 kHz", sine_wave(500, 16000, 4000, 12000), 0.01},
      {"1 kHz near full scale", sine_wave(1000, 32000, 3200, 32000), 0.01},
      {"two tones", two_tones, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AdpcmSample a = encode_adpcm(c.pcm, 0);
    ASSERT_EQ(a.data.size(), (c.pcm.size() + 13) / 14 * 8);
    Decoder d(a);
    const auto decoded = d.read(a, a.sample_count);
    std::vector<double> error, signal;
    double worst = 0;
    for (size_t i = 0; i < c.pcm.size(); ++i) {
      error.push_back(double(decoded[i]) - c.pcm[i]);
      signal.push_back(c.pcm[i]);
      worst = std::max(worst, std::fabs(error.back()));
    }
    // For the tone of amplitude 12000 the RMS level is about 8485, so the RMS error may reach
    // about 85.
    EXPECT_LE(rms(error), c.rms_tolerance * rms(signal));
    EXPECT_LE(worst, 0.04 * 32768);
  }
}

TEST(Adpcm, ALoopToTheStartDecodesTheFirstFramesAgainExactly) {
  const auto pcm = sine_wave(500, 16000, 4000, 12000);
  const AdpcmSample a = encode_adpcm(pcm, 0);
  Decoder d(a);
  const auto first = d.read(a, 100);
  d.read(a, a.sample_count - 100);
  // The 4000 samples are used up, so this read starts at sample 0 again. Its 100 samples span
  // seven whole frames and part of an eighth.
  EXPECT_EQ(d.read(a, 100), first);
  EXPECT_EQ(d.pb[zarn::audio::kPbRunning], 0);  // never cleared: the voice loops
}

}  // namespace
