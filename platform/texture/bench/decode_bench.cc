// Decoding speed per GX format beside memcpy of the same decoded size, in one run. Throughput
// counts decoded bytes (4 per texel; 2 per texel for the index formats, whose palette
// application is measured as make_tlut_texture into RGBA8). A 1024x1024 level, sources made by
// texenc from random pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "platform/texture/decode.h"
#include "tools/texenc/texenc.h"

namespace {

using namespace corvane;
constexpr uint32_t kSide = 1024;

std::vector<uint8_t> source(uint32_t format) {
  std::mt19937 rng(format);
  std::vector<uint8_t> pixels(size_t{kSide} * kSide * 4);
  for (auto& b : pixels) b = static_cast<uint8_t>(rng());
  return zarn::texenc::encode(format, kSide, kSide, 1, pixels);
}

void decode(benchmark::State& state, uint32_t format) {
  const std::vector<uint8_t> src = source(format);
  for (auto _ : state) {
    gfx::ConvertedTexture t = gfx::convert_texture(format, kSide, kSide, 1, src);
    benchmark::DoNotOptimize(t.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void palette(benchmark::State& state, uint32_t format) {
  const std::vector<uint8_t> src = source(format);
  std::vector<uint8_t> tlut(2 * 16384);
  for (size_t i = 0; i < tlut.size(); ++i) tlut[i] = static_cast<uint8_t>(i * 7);
  const uint16_t entries = format == gx::GX_TF_CI4 ? 16 : format == gx::GX_TF_CI8 ? 256 : 16383;
  for (auto _ : state) {
    gfx::ConvertedTexture t = gfx::make_tlut_texture(format, kSide, kSide, 1, src, gx::GX_TL_RGB5A3, entries, tlut);
    benchmark::DoNotOptimize(t.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void copy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t{kSide} * kSide * 4, 1);
  for (auto _ : state) {
    std::vector<uint8_t> to(from.size());  // allocated per run like a decode result
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

BENCHMARK(copy)->Name("memcpy");
BENCHMARK_CAPTURE(decode, I4, gx::GX_TF_I4);
BENCHMARK_CAPTURE(decode, I8, gx::GX_TF_I8);
BENCHMARK_CAPTURE(decode, IA4, gx::GX_TF_IA4);
BENCHMARK_CAPTURE(decode, IA8, gx::GX_TF_IA8);
BENCHMARK_CAPTURE(decode, RGB565, gx::GX_TF_RGB565);
BENCHMARK_CAPTURE(decode, RGB5A3, gx::GX_TF_RGB5A3);
BENCHMARK_CAPTURE(decode, RGBA8, gx::GX_TF_RGBA8);
BENCHMARK_CAPTURE(decode, CMPR, gx::GX_TF_CMPR);
BENCHMARK_CAPTURE(decode, BC1_PC, gx::GX_TF_BC1_PC);
BENCHMARK_CAPTURE(palette, CI4, gx::GX_TF_CI4);
BENCHMARK_CAPTURE(palette, CI8, gx::GX_TF_CI8);
BENCHMARK_CAPTURE(palette, CI14X2, gx::GX_TF_CI14X2);

}  // namespace

BENCHMARK_MAIN();
