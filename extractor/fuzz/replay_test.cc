// The fuzz target over its seeds and a fixed set of mutations of them: header fields,
// node fields and single bytes set to boundary values. Deterministic in every tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "extractor/fuzz/seeds.h"
#include "extractor/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(OstrumFuzzReplay, SeedsAndMutationsNeverCrash) {
  std::vector<std::string> lines;
  ostrum::capture_lines(&lines);
  std::mt19937 rng(12345);
  const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x2F, 0x2E, 0x5C};
  for (auto seed : ostrum::fuzzing::seed_images()) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> image = seed;
      const int edits = 1 + round % 4;
      for (int e = 0; e < edits; ++e) {
        // Mostly the tables and header fields, where the checks live.
        const size_t at = (round & 1) ? 0x2640 + rng() % (image.size() - 0x2640) : 0x418 + rng() % 0x20;
        image[at % image.size()] = values[rng() % std::size(values)];
      }
      if (round % 97 == 0) image.resize(rng() % image.size());
      LLVMFuzzerTestOneInput(image.data(), image.size());
    }
  }
  ostrum::capture_lines(nullptr);
}

}  // namespace
