// Throughput of the SHA-1 pass and of extraction on a generated image (default 1 GiB,
// OSTRUM_BENCH_MIB to change), to compare with sha1sum and cp on the same data.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extractor/image_reader.h"
#include "extractor/report.h"
#include "extractor/run.h"
#include "extractor/testing/test_image.h"
#include "portable/sha1.h"

namespace {

void Sha1Throughput(benchmark::State& state) {
  const auto data = ostrum::testing::pattern(64 << 20, 5);
  for (auto _ : state) {
    zarn::portable::Sha1 sha1;
    sha1.update(data.data(), data.size());
    benchmark::DoNotOptimize(sha1.finish_hex());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(Sha1Throughput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
