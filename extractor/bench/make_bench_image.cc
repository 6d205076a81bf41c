// Writes a large generated disc image for timing ostrum against sha1sum and cp:
//   ostrum_bench_image <image> <MiB> ; the files are 16 equal parts of pseudo-random data.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extractor/testing/test_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ostrum_bench_image <image> <MiB>\n");
    return 2;
  }
  const size_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  std::vector<ostrum::testing::TreeFile> files;
  for (int i = 0; i < 16; ++i) {
    files.push_back({"data/part" + std::to_string(i) + ".bin", ostrum::testing::pattern(total / 16, i + 1)});
  }
  ostrum::testing::write_file(argv[1], ostrum::testing::build_image(files));
  return 0;
}
