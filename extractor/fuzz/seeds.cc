/*
 * Builds three small images: one mixes the archive, nested folders and an empty file with a
 * Shift-JIS name; the others hold one entry each.
 */
#include "extractor/fuzz/seeds.h"

#include "extractor/testing/test_image.h"

namespace ostrum::fuzzing {

std::vector<std::vector<uint8_t>> seed_images() {
  using testing::pattern;
  const std::vector<uint8_t> arc = testing::build_u8({{"x/y.bin", pattern(40, 1)}, {"z", pattern(3, 2)}});
  return {
      testing::build_image({{"a.arc", arc}, {"d/e/f.txt", pattern(50, 3)}, {"\x83\x65\x83\x58\x83\x67", {}}}),
      testing::build_image({{"one", pattern(10, 4)}}),
      testing::build_image({{"a.arc", arc}}),
  };
}

}  // namespace ostrum::fuzzing
