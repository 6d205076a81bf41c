// Cost of the per-draw recording work without a device: a vertex push, a uniform push and a
// draw command, as the GX draw path records them, into slices the size of the real ones.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gfx/pushes.h"
#include "platform/gfx/recording.h"
#include "platform/gpu/context.h"

namespace {

using namespace corvane;

void BM_RecordDraw(benchmark::State& state) {
  gpu::Context& c = gpu::context();
  c.color.width = 640;
  c.color.height = 480;
  c.surface_setup.view_format = WGPUTextureFormat_RGBA8Unorm;
  c.min_uniform_alignment = 256;
  std::vector<uint8_t> memory(gfx::kStagingSize);
  uint8_t verts[96] = {}, uniform[256] = {};
  uint64_t draws = 0;
  for (auto _ : state) {
    gfx::FramePacket packet;
    gfx::begin_recording(&packet, 0);
    for (uint32_t i = 0; i < gfx::kSliceCount; ++i) {
      auto& r = packet.ranges[i];
      r.release();
      r.data = memory.data() + gfx::kSliceOffset[i];
      r.capacity = gfx::kSliceSize[i];
      r.owned = false;
    }
    for (int i = 0; i < 4096; ++i) {
      gfx::DrawCommand d;
      d.vertex_count = gfx::range_length(gfx::push_verts(verts, sizeof verts, 4)) / 16;
      d.uniform_offset = gfx::range_offset(gfx::push_uniform(uniform, sizeof uniform));
      gfx::push_draw(d);
    }
    draws += 4096;
    gfx::finish();
    gfx::end_recording();
  }
  state.counters["draws/s"] = benchmark::Counter(static_cast<double>(draws), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordDraw)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
