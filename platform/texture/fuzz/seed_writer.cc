// Writes the fuzz seeds into a fresh corpus folder and empties the folder of found inputs, so
// every fuzz run starts from the same corpus.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/texture/fuzz/seeds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: texture_fuzz_seeds <seed folder> <found folder>\n");
    return 2;
  }
  for (int i = 1; i < 3; ++i) {
    std::filesystem::remove_all(argv[i]);
    std::filesystem::create_directories(argv[i]);
  }
  int n = 0;
  for (const auto& seed : corvane::gfx::fuzzing::seed_files()) {
    std::ofstream out(std::filesystem::path(argv[1]) / ("seed" + std::to_string(n++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    if (!out) return 1;
  }
  return 0;
}
