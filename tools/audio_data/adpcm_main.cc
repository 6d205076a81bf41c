// zarn_adpcm: writes the test title's voice data as C source: sine tones as 16-bit big-endian
// PCM and as DSP ADPCM (with their coefficients and loop context), looping from sample 0.
// Usage: zarn_adpcm OUTPUT.c {--pcm16|--adpcm} NAME FREQUENCY RATE SAMPLES AMPLITUDE ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portable/files.h"
#include "tools/audio_data/adpcm_encoder.h"
#include "tools/audio_data/c_source.h"
#include "runtime/ppc/big_endian.h"

namespace {

using namespace zarn::audio_data;

constexpr uint32_t kDmaAlignment = 32;

// Takes the bytes by value, so callers keep their own copy unless they move it in. NAME_size
// counts the padding, and NAME_samples gives the real length.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes) {
  zarn::be::pad_to(bytes, kDmaAlignment);
  return bytes;
}

std::string pcm16_source(const std::string& name, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes;
  for (int16_t s : pcm) zarn::be::append16(bytes, uint16_t(s));
  return c_byte_array(name, padded(std::move(bytes))) + c_unsigned(name + "_samples", uint32_t(pcm.size()));
}

std::string adpcm_source(const std::string& name, const std::vector<int16_t>& pcm) {
  const AdpcmSample a = encode_adpcm(pcm, 0);
  // a.data is copied, not moved, because a.data[0], the first frame's header, is read in the same
  // expression. That byte exists because main rejects a sample count below 1.
  return c_byte_array(name, padded(a.data)) + c_short_array(name + "_coefs", a.coefficients) +
         c_unsigned(name + "_samples", a.sample_count) + c_unsigned(name + "_pred_scale", a.data[0]) +
         c_unsigned(name + "_loop_pred_scale", a.loop_pred_scale) +
         c_unsigned(name + "_start_nibble", a.start_nibble()) + c_unsigned(name + "_end_nibble", a.end_nibble());
}

}  // namespace

int main(int argc, char** argv) {
  // Each item takes six arguments, so one item makes argc 8. With the output path alone, argc 2
  // passes and the file holds just the opening comment line.
  if (argc < 2 || (argc - 2) % 6 != 0) {
    std::fprintf(stderr, "usage: zarn_adpcm OUTPUT.c {--pcm16|--adpcm} NAME FREQUENCY RATE SAMPLES AMPLITUDE ...\n");
    return 2;
  }
  std::string text = "/* Written by zarn_adpcm: voice data of the test title. */\n";
  for (int i = 2; i < argc; i += 6) {
    const bool adpcm = std::strcmp(argv[i], "--adpcm") == 0;
    const double frequency = std::atof(argv[i + 2]), rate = std::atof(argv[i + 3]);
    const long samples = std::atol(argv[i + 4]);
    const double amplitude = std::atof(argv[i + 5]);
    // Text that is not a number reads as 0 and fails the checks on frequency, rate and samples.
    // The amplitude limit keeps sine_wave's rounded values within 16 bits.
    if ((!adpcm && std::strcmp(argv[i], "--pcm16") != 0) || frequency <= 0 || rate <= 0 || samples <= 0 ||
        samples > 1 << 20 || amplitude < 0 || amplitude > 32767) {
      std::fprintf(stderr, "zarn_adpcm: bad item at %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
    const auto pcm = sine_wave(frequency, rate, uint32_t(samples), amplitude);
    text += adpcm ? adpcm_source(argv[i + 1], pcm) : pcm16_source(argv[i + 1], pcm);
  }
  std::string error;
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  // Reached only when each item was accepted, so a bad item leaves the output path untouched.
  if (!zarn::sys::replace_file(argv[1], bytes, &error)) {
    std::fprintf(stderr, "zarn_adpcm: cannot write %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
