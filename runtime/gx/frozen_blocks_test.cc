// Frozen blocks: reuse within an epoch, one comparison after an epoch advance, copies at the
// larger size, eviction after the third frame boundary, blocks kept alive for the renderer until
// the flush, the diagnostic mode without freezing, the frozen-copy check, and a multi-frame run
// with the real FIFO processor thread reading every block while the game rewrites guest RAM.
#include <gtest/gtest.h>

#include "portable/testing/temp_dir.h"
#include "runtime/gx/testing/bridge_rig.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::BridgeRig;
using testing::GameStream;

constexpr uint32_t kRgba8 = 6;
constexpr uint32_t kTexture = 0x2000, kTextureBytes = 64;  // a 4x4 RGBA8 texture in map 0

GameStream setup() {
  GameStream g;
  g.cp(0x50, 1 << 9);  // direct u8 xy positions
  g.bp(0x88, 3 | 3 << 10 | kRgba8 << 20).bp(0x94, kTexture >> 5);
  return g;
}

GameStream point() {
  const uint8_t v[2] = {1, 1};
  return std::move(GameStream().draw(0xB8, 0, 1, v));
}

GameStream display_copy() { return std::move(GameStream().bp(0x52, 1 << 14)); }

TEST(FrozenBlockTest, WithinOneEpochTheCopyIsReusedWithoutLookingAtRam) {
  BridgeRig rig;
  rig.feed(setup());
  rig.feed(point());
  const FifoBridge::Block first = rig.bridge.cached_texture(kTexture, kTextureBytes);
  ASSERT_TRUE(first);
  rig.ram[kTexture] = 0xEE;
  rig.feed(GameStream().bp(0x80, 0x10));  // the map is sent again, in the same epoch
  rig.feed(point());
  rig.take();
  EXPECT_EQ(rig.bridge.cached_texture(kTexture, kTextureBytes), first);
  EXPECT_EQ(rig.bridge.counters().texture_copies, 1u);
  EXPECT_EQ(rig.bridge.counters().textures_unchanged, 0u);
  EXPECT_EQ(rig.bridge.counters().textures_sent, 2u);
}

TEST(FrozenBlockTest, AfterAnEpochAdvanceTheCopyIsComparedOnce) {
  BridgeRig rig;
  rig.feed(setup());
  rig.feed(point());
  const FifoBridge::Block first = rig.bridge.cached_texture(kTexture, kTextureBytes);
  rig.feed(GameStream().bp(0x66, 0));
  rig.feed(point());
  EXPECT_EQ(rig.bridge.cached_texture(kTexture, kTextureBytes), first) << "unchanged: kept";
  EXPECT_EQ(rig.bridge.counters().textures_unchanged, 1u);
  rig.feed(point());  // not dirty: nothing compared
  EXPECT_EQ(rig.bridge.counters().textures_unchanged, 1u);

  rig.ram[kTexture + 63] = 0x11;
  rig.feed(GameStream().bp(0x66, 0));
  rig.feed(point());
  const FifoBridge::Block second = rig.bridge.cached_texture(kTexture, kTextureBytes);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->data[63], 0x11);
  EXPECT_EQ(rig.bridge.counters().texture_copies, 2u);
  EXPECT_EQ(rig.bridge.counters().texture_epochs, 2u);
  EXPECT_EQ(first.use_count(), 2) << "held for the renderer until the flush";
  EXPECT_EQ(rig.bridge.held().bytes, 2 * kTextureBytes);
  rig.bridge.flush_frame();
  EXPECT_EQ(first.use_count(), 1);
  rig.take();
  EXPECT_EQ(rig.state().texture_maps[0].data_handle, reinterpret_cast<uint64_t>(second->data.get()));
}

TEST(FrozenBlockTest, ALargerRequestCopiesAgainAndASmallerOneKeepsTheLargerSize) {
  BridgeRig rig;
  rig.feed(GameStream().cp(0x50, 2 << 9).cp(0x70, 1 | 4 << 1).cp(0xA0, 0x1000).cp(0xB0, 12));
  auto draw_index = [&](uint8_t i) { rig.feed(GameStream().draw(0xB8, 0, 1, std::span(&i, 1))); };
  draw_index(1);
  EXPECT_EQ(rig.bridge.cached_array(0x1000)->size, 64u);
  draw_index(10);
  const FifoBridge::Block large = rig.bridge.cached_array(0x1000);
  EXPECT_EQ(large->size, 192u) << "10 x 12 + 12 = 132, rounded to 192";
  rig.feed(GameStream().invalidate_vertex_cache());
  draw_index(1);
  EXPECT_EQ(rig.bridge.cached_array(0x1000), large) << "unchanged: the larger copy serves";
  rig.ram[0x1000 + 150] = 9;
  rig.feed(GameStream().invalidate_vertex_cache());
  draw_index(1);
  EXPECT_NE(rig.bridge.cached_array(0x1000), large);
  EXPECT_EQ(rig.bridge.cached_array(0x1000)->size, 192u) << "copied again at the larger size";
  rig.take();
  EXPECT_EQ(rig.state().arrays[9].size, 192u);
}

TEST(FrozenBlockTest, EntriesUnusedForThreeFrameBoundariesAreEvicted) {
  BridgeRig rig;
  rig.feed(setup());
  rig.feed(point());
  const FifoBridge::Block block = rig.bridge.cached_texture(kTexture, kTextureBytes);
  for (int boundary = 1; boundary <= 3; ++boundary) {
    SCOPED_TRACE(boundary);
    rig.feed(display_copy());
    EXPECT_EQ(rig.bridge.texture_cache_size(), boundary < 3 ? 1u : 0u);
  }
  EXPECT_EQ(rig.bridge.counters().texture_epochs, 3u);
  rig.bridge.flush_frame();
  EXPECT_EQ(block.use_count(), 2) << "the map's slot still holds it";
  rig.feed(point());
  EXPECT_NE(rig.bridge.cached_texture(kTexture, kTextureBytes), block) << "frozen afresh";

  // Use in every frame keeps an entry.
  for (int frame = 0; frame < 5; ++frame) {
    rig.feed(display_copy());
    rig.feed(point());
  }
  EXPECT_EQ(rig.bridge.texture_cache_size(), 1u);
  EXPECT_EQ(rig.bridge.counters().texture_copies, 2u) << "compared each frame, never copied";
}

TEST(FrozenBlockTest, WithoutFreezingOnlyPalettesAreHeld) {
  zarn::testing::EnvGuard freeze("ZARN_GX_FREEZE", "0");
  BridgeRig rig;
  GameStream g = setup();
  g.bp(0x64, 0x1000 >> 5).bp(0x65, 1 << 10).bp(0x65, 1 << 10);  // the second load replaces the first
  rig.feed(g);
  rig.feed(point());
  rig.take();
  EXPECT_EQ(rig.bridge.hold_list_size(), 1u) << "the first palette";
  EXPECT_EQ(rig.bridge.texture_cache_size(), 0u);
  EXPECT_EQ(rig.state().texture_maps[0].data_handle, rig.host(kTexture));
  EXPECT_EQ(rig.bridge.publish_batch(), 1u);
}

TEST(FrozenBlockTest, TheFrozenCheckReportsOutdatedCopiesOfWhatADrawReads) {
  zarn::testing::EnvGuard check("ZARN_GX_FREEZE_CHECK", "1");
  BridgeRig rig;
  GameStream g = setup();
  g.bp(0x00, 0).bp(0x28, 0x40);  // one TEV stage reading map 0
  rig.feed(g);
  rig.feed(point());
  rig.ram[kTexture + 10] = 0xAB;
  rig.ram[kTexture + 20] = 0xCD;
  zarn::testing::LogCapture log;
  GameStream draws;
  for (int i = 0; i < 205; ++i) draws.draw(0xB8, 0, 1, std::vector<uint8_t>{1, 1});
  rig.feed(draws);
  EXPECT_EQ(rig.bridge.counters().frozen_check_reports, 205u);
  EXPECT_EQ(log.count("GX frozen check: frame 1 draw "), 200);
  EXPECT_EQ(log.count("texture map 0 copy 0x00002000 (64 bytes) outdated, 2 bytes differ from offset 10"), 200);
  // A new epoch copies the texture again: nothing is outdated any more.
  rig.feed(GameStream().bp(0x66, 0));
  rig.feed(point());
  EXPECT_EQ(rig.bridge.counters().frozen_check_reports, 205u);
  // A map the TEV stages do not read is not checked.
  rig.feed(GameStream().bp(0x28, 0));
  rig.ram[kTexture] = 1;
  rig.feed(point());
  EXPECT_EQ(rig.bridge.counters().frozen_check_reports, 205u);
}

// ---- A multi-frame run on two threads --------------------------------------------------------

// The host's per-image step: hand the frame over and start the next.
void end_frame(void* user, const DisplayCopy*) {
  auto* rig = static_cast<BridgeRig*>(user);
  rig->bridge.flush_frame();
  rig->fifo.end_frame();
  rig->fifo.begin_frame();
}

TEST(FrozenBlockThreadsTest, TheProcessorReadsOnlyFrozenCopiesWhileTheGameRewritesRam) {
  zarn::testing::EnvGuard batch("ZARN_GX_PUBLISH_BATCH", "1");
  BridgeRig rig;
  rig.bridge.callbacks.user = &rig;
  rig.bridge.callbacks.display_copy = &end_frame;
  rig.fifo.begin_frame();
  GameStream setup_stream;
  // Position through an 8-bit index into array 0 (xyz f32), a texture in map 0, a palette.
  setup_stream.cp(0x50, 2 << 9).cp(0x70, 1 | 4 << 1).cp(0xA0, 0x1000).cp(0xB0, 12);
  setup_stream.bp(0x88, 7 | 7 << 10 | 9 << 20).bp(0x94, kTexture >> 5).bp(0x98, 0x100);
  setup_stream.bp(0x64, 0x3000 >> 5);
  rig.feed(setup_stream);
  constexpr int kFrames = 40, kDraws = 24;
  for (int frame = 0; frame < kFrames; ++frame) {
    GameStream g;
    for (int d = 0; d < kDraws; ++d) {
      // The game rewrites the vertex array, the texture and the palette between draws; the
      // processor is still decoding earlier draws of the frame.
      for (uint32_t i = 0; i < 256; ++i) rig.ram[0x1000 + i] = static_cast<uint8_t>(frame + d + i);
      for (uint32_t i = 0; i < 64; ++i) rig.ram[kTexture + i] = static_cast<uint8_t>(frame * d + i);
      for (uint32_t i = 0; i < 32; ++i) rig.ram[0x3000 + i] = static_cast<uint8_t>(d + i);
      g.bp(0x65, 1 << 10 | 0x100).bp(0x66, 0).invalidate_vertex_cache();
      const std::vector<uint8_t> indices = {0, 5, static_cast<uint8_t>(d), 9};
      g.draw(0x80, 0, 4, indices);
      const std::vector<uint8_t>& b = g.bytes();
      for (size_t at = 0; at < b.size(); at += 32) rig.bridge.consume(b.data() + at, std::min<size_t>(32, b.size() - at));
      g.clear();
    }
    rig.feed(display_copy());
  }
  rig.bridge.flush_frame();
  rig.fifo.end_frame();
  EXPECT_EQ(rig.renderer.draws.draws.size(), size_t{kFrames} * kDraws);
  EXPECT_NE(rig.renderer.draws.checksum, 0u);
  EXPECT_EQ(rig.bridge.counters().display_copies, uint64_t{kFrames});
  EXPECT_EQ(rig.bridge.hold_list_size(), 0u);
  EXPECT_LE(rig.bridge.held().bytes, 3u * (256 + 64 + 32)) << "only the slots' blocks and the live cache entries";
}

}  // namespace
}  // namespace zarn::gx
