/*
 * Drives the recorder's public calls against a fake scene and checks the passes, commands and ops
 * left in the packet. The fixture resets the recording state before each test, since it is one
 * static shared by the whole process. A Frame leaves a packet recording with its first pass open,
 * and tests of calls outside a pass do without it. Clear pipelines are resolved by a stub that
 * notes the requested config for later comparison.
 */
#include "platform/gfx/recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/gfx/execute.h"
#include "platform/gfx/pushes.h"
#include "platform/gfx/services.h"
#include "platform/gfx/test_support.h"

namespace corvane::gfx {
namespace {

using testing::Frame;

clear::PipelineConfig g_last_clear;
int g_clear_resolves = 0;
// Returns a fixed handle so the table test can find 7 in the recorded ClearCommand. The config is
// kept in a global because the stub is installed as a plain function pointer.
uint64_t record_clear(const clear::PipelineConfig& c, const RenderTargetLayout&) {
  g_last_clear = c;
  ++g_clear_resolves;
  return 7;
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fake_scene();
    reset_recording_state();
    testing::TestPipelines::install(&record_clear);
    g_clear_resolves = 0;
  }
};

// Clears and draws share the type kDraw, so the executor pointer tells them apart. Gives the first
// clear, or null if the pass has none.
const ClearCommand* clear_draw(const RenderPass& p) {
  for (const auto& c : p.commands)
    if (c.type == kDraw && c.executor() == &execute_clear) return static_cast<const ClearCommand*>(c.data());
  return nullptr;
}

TEST_F(RecordingTest, FirstPassClearsAndRecordsViewportAndScissor) {
  Frame f;
  ASSERT_EQ(f.packet.passes.size(), 1u);
  const RenderPass& p = f.packet.passes[0];
  EXPECT_EQ(p.name, "EFB");
  EXPECT_EQ(p.colors[0].width, 640u);
  // begin_recording sets neither clear flag, so these two come from the defaults of a new pass; a
  // continuation has to write them itself.
  EXPECT_EQ(p.colors[0].clear, 1);
  EXPECT_EQ(p.depth_clear, 1);
  ASSERT_EQ(p.commands.size(), 2u);
  EXPECT_EQ(p.commands[0].type, kSetViewport);
  EXPECT_EQ(p.commands[1].type, kSetScissor);
}

// expect_config and expect_rect are compared only in rows that expect a draw; the others leave
// them empty.
struct CopyCase {
  const char* name;
  int32_t rect[4];
  bool color, alpha, depth;
  bool expect_copy;           // a destination is kept
  uint8_t expect_color_clear; // continuation's attachment 0 clears by load op
  uint8_t expect_depth_clear;
  bool expect_draw;
  clear::PipelineConfig expect_config;
  uint32_t expect_rect[4];
};

TEST_F(RecordingTest, EfbCopyContinuationTable) {
  // On the 640 by 480 target, colour and alpha together over the full rectangle become a load
  // clear, while one without the other needs a draw. The row at the origin asks for both but clips
  // to 90 by 95, so it draws; the far-edge row clips to 40 by 20 and asks for no clear, so it does
  // not.
  const CopyCase cases[] = {
      {"full with all clears", {0, 0, 640, 480}, true, true, true, true, 1, 1, false, {}, {}},
      {"part with depth clear", {10, 20, 100, 50}, false, false, true, true, 0, 0, true, {5, 0, 0, 1, 0}, {10, 20, 100, 50}},
      {"full colour without alpha", {0, 0, 640, 480}, true, false, false, true, 0, 0, true, {5, 1, 0, 0, 0}, {0, 0, 640, 480}},
      {"alpha only", {0, 0, 640, 480}, false, true, false, true, 0, 0, true, {5, 0, 1, 0, 0}, {0, 0, 640, 480}},
      {"wholly outside", {700, 500, 10, 10}, true, true, true, false, 0, 0, false, {}, {}},
      {"clipped at the origin", {-10, -5, 100, 100}, true, true, false, true, 0, 0, true, {5, 1, 1, 0, 0}, {0, 0, 90, 95}},
      {"clipped at the far edge", {600, 460, 100, 100}, false, false, false, true, 0, 0, false, {}, {}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_clear_resolves = 0;
    Frame f;
    auto dest = std::make_shared<TextureRefData>();
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    queue_efb_copy(dest, c.rect, c.color, c.alpha, c.depth, color, 0.5f, 6, 1);
    ASSERT_EQ(f.packet.passes.size(), 2u);
    const RenderPass& sealed = f.packet.passes[0];
    const RenderPass& next = f.packet.passes[1];
    EXPECT_TRUE(sealed.sealed);
    EXPECT_FALSE(next.sealed);
    // The row wholly outside still gets a second pass, but its destination is not kept.
    EXPECT_EQ(static_cast<bool>(sealed.copy_destination), c.expect_copy);
    EXPECT_EQ(next.colors[0].clear, c.expect_color_clear);
    EXPECT_EQ(next.colors[0].load_op, 0u);
    EXPECT_EQ(next.depth_clear, c.expect_depth_clear);
    EXPECT_FLOAT_EQ(next.depth_clear_value, 0.5f);
    const ClearCommand* clear = clear_draw(next);
    EXPECT_EQ(clear != nullptr, c.expect_draw);
    // g_last_clear keeps its value from earlier rows, so it is compared only when this row
    // recorded a clear.
    if (clear) {
      EXPECT_EQ(g_last_clear.clear_color, c.expect_config.clear_color);
      EXPECT_EQ(g_last_clear.clear_alpha, c.expect_config.clear_alpha);
      EXPECT_EQ(g_last_clear.clear_depth, c.expect_config.clear_depth);
      EXPECT_EQ(clear->pipeline, 7u);
      EXPECT_EQ(clear->x, c.expect_rect[0]);
      EXPECT_EQ(clear->y, c.expect_rect[1]);
      EXPECT_EQ(clear->width, c.expect_rect[2]);
      EXPECT_EQ(clear->height, c.expect_rect[3]);
    }
    // The continuation re-records the viewport and scissor after any clear draw.
    ASSERT_GE(next.commands.size(), 2u);
    EXPECT_EQ(next.commands[next.commands.size() - 2].type, kSetViewport);
    EXPECT_EQ(next.commands.back().type, kSetScissor);
  }
}

TEST_F(RecordingTest, EfbCopyClipShiftsTheDestination) {
  Frame f;
  const int32_t rect[4] = {-10, -5, 100, 100};
  const float color[4] = {};
  // Ten columns and five rows fall off the top left, so 90 by 95 pixels land at (10, 5) and the
  // visible part keeps its place in the texture.
  queue_efb_copy(std::make_shared<TextureRefData>(), rect, false, false, false, color, 1.0f, 6, 1);
  const RenderPass& p = f.packet.passes[0];
  EXPECT_EQ(p.copy_rect[0], 0);
  EXPECT_EQ(p.copy_rect[1], 0);
  EXPECT_EQ(p.copy_rect[2], 90);
  EXPECT_EQ(p.copy_rect[3], 95);
  EXPECT_EQ(p.copy_dest_x, 10u);
  EXPECT_EQ(p.copy_dest_y, 5u);
}

TEST_F(RecordingTest, EfbCopyOutsideAPassIsDropped) {
  // The captured lines can outlive a test, so they are cleared first, or an older warning could
  // satisfy the check.
  testing::log_lines().clear();
  log::configure(&testing::capture, 0);
  auto dest = std::make_shared<TextureRefData>();
  const int32_t rect[4] = {0, 0, 10, 10};
  const float color[4] = {};
  queue_efb_copy(dest, rect, true, true, true, color, 1.0f, 6, 1);
  EXPECT_EQ(dest.use_count(), 1);  // nothing kept the texture
  EXPECT_TRUE(testing::logged("queue_efb_copy: called outside an active render pass"));
  push_palette_conversion({0, dest, dest, dest});
  EXPECT_EQ(dest.use_count(), 1);
  EXPECT_TRUE(testing::logged("push_palette_conversion"));
}

TEST_F(RecordingTest, ViewportAndScissorRecordOnlyChanges) {
  Frame f;
  const RenderPass& p = f.packet.passes[0];
  const size_t base = p.commands.size();
  Viewport v{1, 2, 3, 4, 0, 1};
  set_viewport(v);
  set_viewport(v);
  EXPECT_EQ(p.commands.size(), base + 1);
  // NaN differs from itself, so both of the next calls append and the count goes from base + 1 to
  // base + 3.
  v.x = std::numeric_limits<float>::quiet_NaN();
  set_viewport(v);
  set_viewport(v);
  EXPECT_EQ(p.commands.size(), base + 3);
  Scissor s{1, 2, 3, 4};
  set_scissor(s);
  set_scissor(s);
  EXPECT_EQ(p.commands.size(), base + 4);
}

// The first half makes calls with no packet; the second calls finish twice in one frame. The
// repeated finish returns early, so one op is queued for the single pass.
TEST_F(RecordingTest, CommandsWithoutAPassAreDroppedButBecomeCurrent) {
  testing::log_lines().clear();
  log::configure(&testing::capture, 0);
  Viewport v{5, 6, 7, 8, 0, 1};
  set_viewport(v);  // no frame: dropped with a warning
  EXPECT_TRUE(testing::logged("Dropping command SetViewport"));
  finish();  // outside a frame: nothing
  FramePacket packet;
  begin_recording(&packet, 0);
  finish();
  finish();  // no pass open: nothing
  end_recording();
  ASSERT_EQ(packet.passes.size(), 1u);
  EXPECT_TRUE(packet.passes[0].last_pass);
  EXPECT_EQ(packet.ops.size(), 1u);
}

TEST_F(RecordingTest, FinishReservesTheLastUniformWindow) {
  Frame f;
  push_uniform("x", 1);
  const uint64_t before = f.packet.ranges[kUniformSlice].used;
  finish();
  EXPECT_EQ(f.packet.ranges[kUniformSlice].used, before + kUniformWindow);
}

TEST_F(RecordingTest, DrawsMergeIntoTheLastDrawCommand) {
  Frame f;
  // The new pass ends in a scissor command, so there is no draw to merge into yet.
  EXPECT_EQ(last_draw_command(), nullptr);
  DrawCommand d;
  d.vertex_count = 3;
  push_draw(d);
  ASSERT_NE(last_draw_command(), nullptr);
  last_draw_command()->vertex_count += 3;
  EXPECT_EQ(last_draw_command()->vertex_count, 6u);
  EXPECT_TRUE(f.packet.passes[0].has_draws);
}

// ---- Offscreen passes ----------------------------------------------------------------------

TEST_F(RecordingTest, NestedOffscreenPassesResumeTheSuspendedEfbPass) {
  // Opening an offscreen pass moves the EFB pass out of the packet, so the indices count only
  // offscreen passes until restore_efb appends it again at the end. Two different sizes are used,
  // hence two cache entries.
  Frame f;
  DrawCommand d;
  push_draw(d);
  begin_offscreen(128, 64);
  EXPECT_TRUE(is_offscreen_active());
  EXPECT_EQ(f.packet.passes.size(), 1u);  // the EFB pass was taken out
  EXPECT_EQ(f.packet.passes[0].name, "Offscreen");
  EXPECT_EQ(current_target_size(), std::make_pair(128u, 64u));
  begin_offscreen(32, 32);
  ASSERT_EQ(f.packet.passes.size(), 2u);
  EXPECT_TRUE(f.packet.passes[0].sealed);
  EXPECT_TRUE(f.packet.passes[0].skip);  // neither copied nor snapshotted
  restore_efb();
  EXPECT_FALSE(is_offscreen_active());
  ASSERT_EQ(f.packet.passes.size(), 3u);
  EXPECT_TRUE(f.packet.passes[1].skip);
  const RenderPass& efb = f.packet.passes[2];
  EXPECT_EQ(efb.name, "EFB");
  EXPECT_TRUE(efb.has_draws);  // its earlier draw came along
  EXPECT_EQ(efb.colors[0].width, 640u);
  EXPECT_EQ(current_target_size(), std::make_pair(640u, 480u));
  EXPECT_EQ(offscreen_cache_size(), 2u);
}

TEST_F(RecordingTest, OffscreenTargetsAreCachedUntilCleared) {
  {
    // The inner block ends the Frame before the cache is cleared. Both rounds ask for the same
    // size, so they share one entry.
    Frame f;
    begin_offscreen(100, 100);
    restore_efb();
    begin_offscreen(100, 100);
    restore_efb();
  }
  EXPECT_EQ(offscreen_cache_size(), 1u);
  clear_offscreen_cache();
  EXPECT_EQ(offscreen_cache_size(), 0u);
}

TEST_F(RecordingTest, ResolveWhileOffscreenRestoresTheEfbPass) {
  Frame f;
  begin_offscreen(64, 64);
  PassSnapshot snap;
  ASSERT_TRUE(resolve_pass({true, false, false}, &snap));
  EXPECT_FALSE(is_offscreen_active());
  EXPECT_EQ(snap.width, 64u);
  EXPECT_EQ(snap.color_format, uint32_t{WGPUTextureFormat_RGBA8Unorm});
  const RenderPass& off = f.packet.passes[0];
  EXPECT_FALSE(off.skip);  // its snapshot is read
  EXPECT_EQ(f.packet.passes.back().name, "EFB");
}

TEST_F(RecordingTest, ResolveOutsideAPassWarnsAndReturnsFalse) {
  testing::log_lines().clear();
  log::configure(&testing::capture, 0);
  PassSnapshot snap;
  EXPECT_FALSE(resolve_pass({true, true, true}, &snap));
  EXPECT_TRUE(testing::logged("resolve_pass: called outside an active render pass"));
}

// Two resolves in each of two frames still make two slots, because begin_recording sets the used
// count back to zero. The slots belong to packet index 1, so index 0 stays without any.
TEST_F(RecordingTest, SnapshotSlotsAreReusedByTheNextFrameOfThePacket) {
  for (int frame = 0; frame < 2; ++frame) {
    Frame f(1);
    PassSnapshot a, b;
    ASSERT_TRUE(resolve_pass({true, false, false}, &a));
    ASSERT_TRUE(resolve_pass({true, false, false}, &b));
    EXPECT_EQ(snapshot_slot_count(1), 2u);
    // Each resolve seals its pass and opens a loading continuation.
    EXPECT_EQ(f.packet.passes.size(), 3u);
    EXPECT_EQ(f.packet.passes[2].colors[0].clear, 0);
  }
  EXPECT_EQ(snapshot_slot_count(0), 0u);
}

// The hash reads kind and format but not width or height. b is copied back from a before its kind
// changes, so the last check rests on the kind alone.
TEST_F(RecordingTest, TargetLayoutHashIgnoresSizes) {
  RenderTargetLayout a;
  a.attachments[0] = {kMainColor, 18, 640, 480};
  a.depth_format = 42;
  RenderTargetLayout b = a;
  b.attachments[0].width = 320;
  EXPECT_EQ(hash_target_layout(a), hash_target_layout(b));
  b.attachments[0].format = 23;
  EXPECT_NE(hash_target_layout(a), hash_target_layout(b));
  b = a;
  b.attachments[0].kind = kNormals;
  EXPECT_NE(hash_target_layout(a), hash_target_layout(b));
}

}  // namespace
}  // namespace corvane::gfx
