// Decoding speed of the command processor on a recorded stream of typical draws: per object a
// few BP and CP state writes (most repeating the last value, as games send them), a position
// matrix, a texture object and array snapshot, then a triangle draw of 24-96 vertices (position,
// normal, colour, texture coordinate). memcpy of the same bytes in the same run is the yardstick.
// Draws go to a handler that only counts them, so this measures decoding and state work alone.
// The second stream is the same without the draws: register and extension commands only, the
// hardest case per byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/gx/command_processor.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"

namespace {

using namespace corvane::gx;

struct Recorded {
  std::vector<uint8_t> bytes;
  uint64_t commands = 0;
};

// Position f32 xyz, normal f32 xyz, colour RGBA8, texture 0 f32 st: 36 bytes.
constexpr uint32_t kVcdLo = 1u << 9 | 1u << 11 | 1u << 13;
constexpr uint32_t kVcdHi = 1u;
constexpr uint32_t kVatA = 1u | 4u << 1 | 0u << 9 | 4u << 10 | 1u << 13 | 5u << 14 | 1u << 21 | 4u << 22;
constexpr uint32_t kVertexBytes = 36;

Recorded record(bool with_draws) {
  {
    Recorded out;
    StreamWriter w;
    std::vector<uint8_t> snapshot(4096);
    auto command = [&]() -> StreamWriter& {
      ++out.commands;
      return w;
    };
    command().load_cp(0x50, kVcdLo);
    command().load_cp(0x60, kVcdHi);
    command().load_cp(0x70, kVatA);
    std::vector<float> matrix(12, 1.0f);
    std::vector<uint8_t> vertices(96 * kVertexBytes);
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i * 13);
    for (uint32_t object = 0; object < 4000; ++object) {
      const uint32_t material = object % 8;  // state changes every object, repeats every 8
      command().load_bp(0xC0, 0x08FFF0 + material);
      command().load_bp(0xC1, 0x08FFF0);
      command().load_bp(0x41, 0x0000E0 | (material & 1));
      command().load_bp(0x40, 0x000017);
      command().load_bp(0xF3, 0x3F0000);
      command().load_bp(0x28, 0x000040 | material);
      command().load_cp(0x30, 0);
      matrix[3] = static_cast<float>(object);
      command().load_xf(0, matrix);
      command().load_array_base(kAttrTex0 + 1, snapshot.data() + 64 * material, 64, false);
      command().texture_object({0, 0x10000u + material, 128, 128, 14, 0, 1, 0, 0});
      const uint16_t count = static_cast<uint16_t>(24 + 24 * (object % 4));
      if (with_draws) command().draw(stream::kDrawTriangles, 0, count, {vertices.data(), count * kVertexBytes});
      if (object % 100 == 99) command().load_bp(stream::kBpDrawDone, 0);
    }
    out.bytes = w.bytes();
    return out;
  }
}

const Recorded& recorded_stream(bool with_draws) {
  static const Recorded draws = record(true), state_only = record(false);
  return with_draws ? draws : state_only;
}

struct CountingDraws final : DrawHandler {
  uint64_t draws = 0;
  void draw(GxContext&, uint32_t, uint32_t, uint16_t, corvane::ByteView) override { ++draws; }
  void draw_indexed(GxContext&, uint32_t, uint16_t, corvane::ByteView, uint32_t, corvane::ByteView) override { ++draws; }
  void end_frame() override {}
};

void BM_DecodeRecordedStream(benchmark::State& state) {
  const Recorded& r = recorded_stream(state.range(0) != 0);
  testing::FakeTarget target;
  testing::RecordingTextures textures;
  CountingDraws draws;
  auto gx = std::make_unique<GxContext>(target, draws, textures);
  for (auto _ : state) {
    const uint8_t* p = r.bytes.data();
    uint32_t left = static_cast<uint32_t>(r.bytes.size());
    while (left > 0) {  // rounds end at each draw-done write, as the FIFO processor runs them
      const uint32_t consumed = static_cast<uint32_t>(command_processor(*gx, p, left));
      p += consumed;
      left -= consumed;
    }
    benchmark::DoNotOptimize(draws.draws);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.bytes.size()));
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * r.commands), benchmark::Counter::kIsRate);
  state.counters["stream_MB"] = static_cast<double>(r.bytes.size()) / 1e6;
}
BENCHMARK(BM_DecodeRecordedStream)->ArgName("draws")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  const Recorded& r = recorded_stream(state.range(0) != 0);
  std::vector<uint8_t> out(r.bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), r.bytes.data(), r.bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.bytes.size()));
}
BENCHMARK(BM_MemcpySameBytes)->ArgName("draws")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
