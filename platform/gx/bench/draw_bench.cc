// Draws per second from the renderer FIFO to recorded draw commands: a stream of small triangle
// draws (three vertices of f32 position and RGBA8 colour) decoded by the command processor into
// the draw assembly, which records into a frame of the renderer core (pushes into the frame's
// staging ranges, draw commands in the pass). Every `run` draws a blend-mode write changes the
// pipeline configuration, so the draws of a run merge into one command and each run asks the
// pipeline system once: the reported lookup share is the time spent in that resolution
// (configuration hash, first-use record, id and queue lookup) over the whole time.
// Runs of 16 draws are the merged case; runs of 1 the case where every draw is its own command.
// No device is needed: pipelines are only resolved, and the frame records into host memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/base/log.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/test_support.h"
#include "platform/gx/command_processor.h"
#include "platform/gx/draw_services.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"

namespace {

using namespace corvane;
using namespace corvane::gx;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDraws = 4096;

// The frame services of the running renderer, with the pipeline lookup timed.
struct TimedServices final : DrawServices {
  FrameDrawServices frame;
  uint64_t lookup_ns = 0;
  gfx::Range push_verts(const void* d, uint64_t n, uint64_t a) override { return frame.push_verts(d, n, a); }
  gfx::Range push_indices(const void* d, uint64_t n, uint64_t a) override { return frame.push_indices(d, n, a); }
  gfx::Range push_storage(const void* d, uint64_t n) override { return frame.push_storage(d, n); }
  gfx::Range push_uniform(const void* d, uint64_t n) override { return frame.push_uniform(d, n); }
  void push_draw(const gfx::DrawCommand& d) override { frame.push_draw(d); }
  gfx::DrawCommand* last_draw_command() override { return frame.last_draw_command(); }
  void count_merged_draw() override { frame.count_merged_draw(); }
  gfx::RenderTargetLayout current_target_layout() override { return frame.current_target_layout(); }
  uint64_t resolve_pipeline(const PipelineConfig& c, const gfx::RenderTargetLayout& l) override {
    const Clock::time_point t = Clock::now();
    const uint64_t id = frame.resolve_pipeline(c, l);
    lookup_ns += static_cast<uint64_t>(std::chrono::nanoseconds(Clock::now() - t).count());
    return id;
  }
  uint64_t texture_state() override { return frame.texture_state(); }
  void bind_textures(const GxState& s, uint32_t maps) override { frame.bind_textures(s, maps); }
  std::span<const BoundTexture, kTextureMapCount> bound_textures() override { return frame.bound_textures(); }
  uint64_t texture_bind_group(const ShaderInfo& info) override { return frame.texture_bind_group(info); }
};

std::vector<uint8_t> stream(uint32_t run) {
  StreamWriter w;
  w.load_bp(0x00, 1u << 4);
  w.load_bp(0xC0, 10u | 15u << 4 | 15u << 8 | 15u << 12 | 1u << 19);
  w.load_bp(0xC1, 5u << 4 | 7u << 7 | 7u << 10 | 7u << 13 | 1u << 19);
  w.load_bp(0x28, 0);
  w.load_cp(0x50, 1u << 9 | 1u << 13);
  w.load_cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  const std::vector<float> corners = {0, 0, -0.5f, 1, 0, -0.5f, 0, 1, -0.5f};
  std::vector<uint8_t> vertices;
  for (uint32_t v = 0; v < 3; ++v) {
    const std::vector<uint8_t> p = be_bytes(std::span(corners).subspan(3 * v, 3));
    vertices.insert(vertices.end(), p.begin(), p.end());
    for (uint8_t c : {200, 100, 50, 255}) vertices.push_back(c);
  }
  for (uint32_t d = 0; d < kDraws; ++d) {
    if (d % run == 0) w.load_bp(0x41, 1u << 3 | ((d / run) & 1));  // blending on and off by turns
    w.draw(stream::kDrawTriangles, 0, 3, vertices);
  }
  return w.bytes();
}

void BM_FifoToRecordedDraws(benchmark::State& state) {
  log::configure(nullptr, static_cast<int32_t>(log::Level::Error));
  gfx::testing::fake_scene();
  const uint32_t run = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bytes = stream(run);
  testing::FakeTarget target;
  NoTextureHandler textures;
  TimedServices services;
  DrawAssembly assembly(services);
  auto gx = std::make_unique<GxContext>(target, assembly, textures);
  gfx::FramePacket packet;
  uint64_t total_ns = 0, commands = 0;
  for (auto _ : state) {
    packet.reset();
    gfx::begin_recording(&packet, 0);
    const Clock::time_point t = Clock::now();
    for (uint32_t at = 0; at < bytes.size();)
      at += static_cast<uint32_t>(command_processor(*gx, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at)));
    total_ns += static_cast<uint64_t>(std::chrono::nanoseconds(Clock::now() - t).count());
    commands = packet.draw_count;
    gfx::finish();
    gfx::end_recording();
    assembly.end_frame();
    clear_array_uploads(gx->state);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDraws);
  state.counters["commands_per_frame"] = static_cast<double>(commands);
  state.counters["lookup_share_pct"] = total_ns ? 100.0 * static_cast<double>(services.lookup_ns) / total_ns : 0;
}
BENCHMARK(BM_FifoToRecordedDraws)->Arg(16)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
