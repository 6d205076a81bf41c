// The image readers' fuzz target over its seeds and a fixed set of mutations of them: header
// fields set to boundary values, single bytes changed, files cut short. Deterministic in every
// tree; the sanitizer tree runs it under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "platform/base/log.h"
#include "platform/texture/fuzz/seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void quiet(uint32_t, const char*, const char*, uint32_t) {}

TEST(TextureImageFuzzReplay, SeedsAndMutationsNeverCrash) {
  corvane::log::configure(&quiet, 0);
  std::mt19937 rng(20241219);
  const uint32_t words[] = {0, 1, 2, 3, 4, 0x7F, 0x80, 0xFF, 0x100, 0x2000, 0x2001, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  const auto seeds = corvane::gfx::fuzzing::seed_files();
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int round = 0; round < 4000; ++round) {
      std::vector<uint8_t> file = seed;
      const int edits = 1 + round % 3;
      for (int e = 0; e < edits; ++e) {
        if (round & 1) {
          // A little-endian word in the headers (DDS sizes, counts, flags; PNG IHDR).
          const size_t at = (rng() % 37) * 4;
          const uint32_t v = words[rng() % std::size(words)];
          for (int i = 0; i < 4 && at + i < file.size(); ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
        } else {
          file[rng() % file.size()] = static_cast<uint8_t>(rng());
        }
      }
      if (round % 7 == 0) file.resize(rng() % file.size());
      LLVMFuzzerTestOneInput(file.data(), file.size());
    }
  }
  corvane::log::configure(nullptr, 2);
}

}  // namespace
