// Guest GX stream bytes per second through the FIFO bridge into the renderer FIFO, whose real
// processor thread decodes every range into the renderer's command processor (draws counted,
// not drawn). The stream is the title's frame: its transform, texture (RGBA8 and a C8 with its
// palette), TEV, pixel and copy state, an indexed quad with normal, colour and texture
// coordinate, an EFB-to-texture copy and the display copy that ends the frame; "objects" repeats
// the quad with a changing matrix and material, as a scene of that many objects would. Each
// iteration is one frame: parsed, re-encoded, published and flushed at the display copy, so the
// figure includes the wait for the processor. memcpy of the same bytes in the same run is the
// yardstick.
//
// A draw that samples an EFB copy's destination after a palette load (which sends every texture
// map again) checks the game's memory there against the fingerprint taken at the copy: the whole
// destination, 1.35 MB for a 640x528 RGBA8 copy. Reading those bytes once (memchr) is its
// yardstick.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gx/command_processor.h"
#include "platform/gx/fifo.h"
#include "platform/gx/testing/gx_fixture.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/gx/testing/bridge_rig.h"

namespace {

namespace cgx = corvane::gx;
using zarn::gx::FifoBridge;
using zarn::gx::testing::GameStream;

constexpr uint32_t kRamSize = 0x100000;
constexpr uint32_t kPositions = 0x1000, kTextureRgba8 = 0x2000, kTextureC8 = 0x2100, kPalette = 0x2200,
                   kCopyDestination = 0x4000;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The frame as the title's GX natives write it, with `objects` quads.
std::vector<uint8_t> title_frame(uint32_t objects) {
  GameStream g;
  // Transform: projection, position and normal matrices, a texture matrix, viewport, scissor.
  g.xf(0x1020, {bits(1.299038f), 0, bits(1.732051f), 0, bits(-1.010101f), bits(-1.010101f), 0});
  const uint32_t view[12] = {bits(1), 0, 0, 0, 0, bits(1), 0, 0, 0, 0, bits(1), bits(-4)};
  g.xf(0x0000, std::span<const uint32_t>(view, 12));
  g.xf(0x0400, std::span<const uint32_t>(view, 9));
  g.xf(0x0078, {bits(0.5f), 0, 0, bits(0.5f), 0, bits(-0.5f), 0, bits(0.5f), 0, 0, bits(1), 0});
  g.cp(0x30, 0).xf(0x1018, {0});
  g.xf(0x101A, {bits(320), bits(-240), bits(16777215), bits(662), bits(582), bits(16777215)});
  g.bp(0x20, 342 << 12 | 342).bp(0x21, 981 << 12 | 821).bp(0x59, 0x2ACAB);
  // A light and the colour channel.
  g.xf(0x0610, {0, 0, 0, 0xFFC864FF, bits(1), 0, 0, bits(1), 0, 0, bits(0), bits(10), bits(5), 0, bits(-1), 0});
  g.xf(0x1009, {1}).xf(0x100E, {0x0000070F}).xf(0x100A, {0x282828FF}).xf(0x100C, {0xFFFFFFFF});
  // Textures: RGBA8 4x4 on map 0, C8 4x4 with a 16-entry RGB565 palette on map 1.
  g.bp(0x80, 0x000014).bp(0x84, 0).bp(0x88, 3 | 3 << 10 | 6u << 20).bp(0x94, kTextureRgba8 >> 5);
  g.bp(0x64, kPalette >> 5).bp(0x65, 1 << 10).bp(0x99, 1u << 10);
  g.bp(0x81, 0x000014).bp(0x89, 3 | 3 << 10 | 9u << 20).bp(0x95, kTextureC8 >> 5);
  g.bp(0x66, 0xFFFF00);
  g.xf(0x103F, {1}).xf(0x1040, {0x00000280});
  // TEV: two stages, colours, konstants, swap tables, alpha compare, one indirect stage.
  g.bp(0x00, 1 << 4 | 1 << 10 | 1 << 16).bp(0x28, 0x3FF040).bp(0xC0, 0x08FFF0).bp(0xC1, 0x08FFF0);
  g.bp(0xC2, 0x0F0208).bp(0xC3, 0x07010E).bp(0xE2, 0x0800FF).bp(0xE3, 0x804020).bp(0xE4, 0x19012C);
  g.bp(0xE5, 0x1900C8).bp(0xF6, 0x0C0000).bp(0xF3, 0x3F0010).bp(0x25, 0x000021).bp(0x10, 0);
  // Pixels: blend, depth, fog, line and point size, cull mode.
  g.bp(0x41, 0x0004A5).bp(0x40, 0x000017).bp(0x43, 0x000040).bp(0x42, 0x000180);
  g.bp(0xEE, 0x441CA9).bp(0xEF, 0x000001).bp(0xF0, 0x02B4C7).bp(0xF1, 0x400000).bp(0xF2, 0x204060);
  g.bp(0x22, 0x00C06C).bp(0x00, 1 << 4 | 1 << 10 | 1 << 16 | 1 << 14);
  // The quad's vertex format: 8-bit indexed position, direct f32 normal, RGBA8 colour, f32 st.
  g.cp(0x50, 2u << 9 | 1u << 11 | 1u << 13).cp(0x60, 1).cp(0x71, 1 | 4u << 1 | 4u << 10 | 1u << 13 | 5u << 14 | 1u << 21 | 4u << 22);
  g.cp(0xA0, kPositions).cp(0xB0, 12);
  constexpr uint32_t kVertex = 1 + 12 + 4 + 8;
  std::vector<uint8_t> quad(4 * kVertex);
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t* v = quad.data() + i * kVertex;
    v[0] = static_cast<uint8_t>(3 - i);
    for (uint32_t k = 0; k < 8; ++k) v[1 + 12 + 4 + k] = static_cast<uint8_t>(i * 8 + k);
    v[1 + 8] = 0x3F, v[1 + 9] = 0x80;  // normal z = 1
    std::memset(v + 13, 0xFF - i * 0x10, 4);
  }
  for (uint32_t o = 0; o < objects; ++o) {
    const uint32_t moved[12] = {bits(1), 0, 0, bits(float(o % 7)), 0, bits(1), 0, 0, 0, 0, bits(1), bits(-4)};
    g.xf(0x0000, std::span<const uint32_t>(moved, 12));
    g.bp(0xC0, 0x08FFF0 + (o & 3));
    g.draw(0x80, 1, 4, quad);
  }
  // The copies: to a 64x64 RGBA8 texture, then the display copy that clears the EFB.
  g.bp(0x49, 0).bp(0x4A, 63 | 63 << 10).bp(0x4D, 64 * 4 * 4 >> 5).bp(0x4B, kCopyDestination >> 5);
  g.bp(0x52, 0x000064);
  g.bp(0x4F, 0x0000FF).bp(0x50, 0x40FFFF).bp(0x51, 0xFFFFFF).bp(0x53, 0x595000).bp(0x54, 0x000015);
  g.bp(0x49, 0).bp(0x4A, 639 | 479 << 10).bp(0x4D, 640 * 2 >> 5).bp(0x4E, 0x100).bp(0x4B, 0x100000 >> 5);
  g.bp(0x52, 1 << 14 | 1 << 11 | 1 << 9 | 0x3);
  std::vector<uint8_t> bytes = g.bytes();
  bytes.resize((bytes.size() + 31) & ~size_t{31});  // the GX stream hands over whole blocks
  return bytes;
}

struct CountingDraws final : cgx::DrawHandler {
  std::atomic<uint64_t> draws{0};
  void draw(cgx::GxContext&, uint32_t, uint32_t, uint16_t, corvane::ByteView) override { ++draws; }
  void draw_indexed(cgx::GxContext&, uint32_t, uint16_t, corvane::ByteView, uint32_t, corvane::ByteView) override {
    ++draws;
  }
  void end_frame() override {}
};

struct Renderer {
  cgx::testing::FakeTarget target;
  CountingDraws draws;
  cgx::testing::RecordingTextures textures;
  std::unique_ptr<cgx::GxContext> gx = std::make_unique<cgx::GxContext>(target, draws, textures);
  static uint64_t decode(void* user, const uint8_t* data, uint32_t size) {
    return cgx::command_processor(*static_cast<Renderer*>(user)->gx, data, size);
  }
};

// A bridge on `ram_size` bytes of RAM, forwarding into a renderer FIFO whose processor thread
// decodes into the renderer's command processor. The host's steps at an image and at an EFB copy
// flush it: everything decoded, frozen blocks freed.
struct ForwardingBridge {
  explicit ForwardingBridge(uint32_t ram_size) : ram(ram_size, 0x5A) {
    fifo.init();
    bridge.bind_ram(ram.data(), ram_size);
    bridge.reset();
    bridge.callbacks.user = &bridge;
    bridge.callbacks.display_copy = [](void* user, const zarn::gx::DisplayCopy*) {
      static_cast<FifoBridge*>(user)->flush_frame();
    };
    bridge.callbacks.efb_copy = [](void* user, uint32_t, uint32_t) { static_cast<FifoBridge*>(user)->flush_frame(); };
    fifo.begin_frame();
    bridge.set_forwarding(true);
  }
  void consume(const std::vector<uint8_t>& bytes) { bridge.consume(bytes.data(), bytes.size()); }
  // Everything decoded, the processor stopped.
  void finish() {
    bridge.flush_frame();
    fifo.join_processor();
  }

  std::vector<uint8_t> ram;
  Renderer renderer;
  corvane::gfx::Fifo fifo{&Renderer::decode, &renderer};
  FifoBridge bridge{fifo};
};

void BM_TitleFrameThroughTheBridge(benchmark::State& state) {
  const std::vector<uint8_t> frame = title_frame(static_cast<uint32_t>(state.range(0)));
  ForwardingBridge f(kRamSize);
  FifoBridge& bridge = f.bridge;
  for (auto _ : state)
    for (size_t at = 0; at < frame.size(); at += 32) bridge.consume(frame.data() + at, 32);
  f.finish();
  if (bridge.counters().draws != state.iterations() * static_cast<uint64_t>(state.range(0)))
    state.SkipWithError("draws were not all forwarded");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["decoded_draws"] = static_cast<double>(f.renderer.draws.draws.load());
}
// Rates by the game thread's CPU time (what the bridge costs the game), then by wall time (which
// adds the waits for the processor thread at the two flushes of every frame).
BENCHMARK(BM_TitleFrameThroughTheBridge)->ArgName("objects")->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TitleFrameThroughTheBridge)
    ->ArgName("objects")
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

constexpr uint32_t kCopyRamSize = 0x400000, kCopiedTexture = 0x100000, kCopyPalette = 0x80000;
constexpr uint32_t kCopyWidth = 640, kCopyHeight = 528;
constexpr uint64_t kCopyBytes = uint64_t{kCopyWidth} * kCopyHeight * 4;

void BM_DrawAtAnEfbCopyDestination(benchmark::State& state) {
  ForwardingBridge f(kCopyRamSize);
  GameStream setup;
  setup.cp(0x50, 1u << 9).cp(0x70, 0);  // direct u8 xy positions
  setup.bp(0x49, 0).bp(0x4A, (kCopyWidth - 1) | (kCopyHeight - 1) << 10).bp(0x4B, kCopiedTexture >> 5);
  setup.bp(0x52, 6 << 4);  // RGBA8
  setup.bp(0x80, 0).bp(0x88, (kCopyWidth - 1) | (kCopyHeight - 1) << 10 | 6u << 20).bp(0x94, kCopiedTexture >> 5);
  f.consume(setup.bytes());
  GameStream draw;
  draw.bp(0x64, kCopyPalette >> 5).bp(0x65, 1 << 10);
  const uint8_t vertex[2] = {1, 2};
  draw.draw(0xB8, 0, 1, vertex);
  uint64_t draws = 0;
  for (auto _ : state) {
    f.consume(draw.bytes());
    if (++draws % 64 == 0) f.bridge.flush_frame();
  }
  f.finish();
  if (f.bridge.counters().copy_destination_reads != draws || f.bridge.counters().stale_copies != 0)
    state.SkipWithError("the draws did not each check the copy once");
  state.SetBytesProcessed(static_cast<int64_t>(draws * kCopyBytes));
}
BENCHMARK(BM_DrawAtAnEfbCopyDestination)->Unit(benchmark::kMicrosecond);

// One read of the destination at the speed of memory: memchr for a byte it does not hold.
void BM_ReadOfTheCopyDestination(benchmark::State& state) {
  const std::vector<uint8_t> destination(kCopyBytes, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(destination.data(), 0, destination.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_ReadOfTheCopyDestination)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame = title_frame(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> out(frame.size());
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_MemcpyOfTheFrame)->ArgName("objects")->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
