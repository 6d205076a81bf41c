// Writes the fuzz seeds into a fresh corpus folder and empties the folder of found inputs,
// so every fuzz run starts from the same corpus.
#include <cstdio>
#include <filesystem>
#include <string>

#include "extractor/fuzz/seeds.h"
#include "extractor/testing/test_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ostrum_fuzz_seeds <seed folder> <found folder>\n");
    return 2;
  }
  for (int i = 1; i < 3; ++i) {
    std::filesystem::remove_all(argv[i]);
    std::filesystem::create_directories(argv[i]);
  }
  int n = 0;
  for (const auto& seed : ostrum::fuzzing::seed_images()) {
    ostrum::testing::write_file(std::filesystem::path(argv[1]) / ("seed" + std::to_string(n++)), seed);
  }
  return 0;
}
