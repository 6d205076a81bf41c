// The bridge's lifecycle: environment settings, reset, forwarding with the full re-send of the
// shadowed state, the frame flush and publication, and display copies reaching the host.
#include "runtime/gx/fifo_bridge.h"

#include <gtest/gtest.h>

#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"
#include "runtime/gx/testing/bridge_rig.h"

namespace zarn::gx {
namespace {

using testing::BridgeRig;
using testing::GameStream;
using zarn::testing::EnvGuard;

TEST(FifoBridgeSettingsTest, PublishBatchFromTheEnvironment) {
  struct Row {
    const char* batch;
    const char* freeze;
    uint32_t expected;
  };
  const Row rows[] = {
      {"0", nullptr, 1},     {"1", nullptr, 1},       {"5000", nullptr, 4096}, {"64", nullptr, 64},
      {" 64 ", nullptr, 64}, {"4294967296", nullptr, 4096}, {nullptr, nullptr, 128}, {nullptr, "0", 1},
      {nullptr, "00", 128},  {"7", "0", 7},
      // Set but no decimal count, refused with the setting's line (never wrapped or cut): one
      // draw a batch, with or without freezing. Empty is set too.
      {"", nullptr, 1},      {"", "0", 1},            {"0x40", nullptr, 1},    {"abc", nullptr, 1},
      {"-5", nullptr, 1},    {"-5", "0", 1},          {"  +64x", nullptr, 1},  {"18446744073709551616", nullptr, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.batch ? r.batch : "(unset)") + " / " + (r.freeze ? r.freeze : "(unset)"));
    EnvGuard batch("ZARN_GX_PUBLISH_BATCH", r.batch);
    EnvGuard freeze("ZARN_GX_FREEZE", r.freeze);
    zarn::testing::LogCapture log;
    EXPECT_EQ(read_publish_batch(), r.expected);
    // A count taken as it stands says nothing; a clamped or refused one says so, once.
    std::string given = r.batch ? r.batch : "";
    given.erase(0, given.find_first_not_of(' '));
    given.erase(given.find_last_not_of(' ') + 1);
    const bool as_given = given == std::to_string(r.expected);
    EXPECT_EQ(log.count("setting ZARN_GX_PUBLISH_BATCH: "), r.batch && !as_given ? 1 : 0) << log.text();
  }
  zarn::testing::LogCapture log;
  for (const char* count : {"5000", "4294967296", "0"}) {
    EnvGuard batch("ZARN_GX_PUBLISH_BATCH", count);
    read_publish_batch();
  }
  EXPECT_EQ(log.text(),
            "[platform] setting ZARN_GX_PUBLISH_BATCH: \"5000\" is outside 1-4096: 4096 used\n"
            "[platform] setting ZARN_GX_PUBLISH_BATCH: \"4294967296\" is outside 1-4096: 4096 used\n"
            "[platform] setting ZARN_GX_PUBLISH_BATCH: \"0\" is outside 1-4096: 1 used\n");
}

TEST(FifoBridgeSettingsTest, OnlyTheExactValuesSwitchAnything) {
  struct Row {
    const char* name;
    const char* value;
    BridgeSettings expected;
    const char* refusal;  // the line that says the value keeps the default, or null
  };
  const Row rows[] = {
      {"ZARN_GX_FREEZE", "0", {false, false, true}, nullptr},
      {"ZARN_GX_FREEZE", "1", {true, false, true}, nullptr},
      {"ZARN_GX_FREEZE", "00", {true, false, true}, "\"00\" is not one of 0, 1: 1 used"},
      {"ZARN_GX_FREEZE", "off", {true, false, true}, "\"off\" is not one of 0, 1: 1 used"},
      {"ZARN_GX_FREEZE", "", {true, false, true}, nullptr},
      {"ZARN_GX_FREEZE_CHECK", "1", {true, true, true}, nullptr},
      {"ZARN_GX_FREEZE_CHECK", "0", {true, false, true}, nullptr},
      {"ZARN_GX_FREEZE_CHECK", "yes", {true, false, true}, "\"yes\" is not one of 0, 1: 0 used"},
      {"ZARN_GX_STALE_COPIES", "keep", {true, false, false}, nullptr},
      {"ZARN_GX_STALE_COPIES", "Keep", {true, false, true}, "\"Keep\" is not keep: stale copies are evicted"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + "=" + r.value);
    EnvGuard guard(r.name, r.value);
    zarn::testing::LogCapture log;
    const BridgeSettings s = read_bridge_settings();
    EXPECT_EQ(s.freeze, r.expected.freeze);
    EXPECT_EQ(s.freeze_check, r.expected.freeze_check);
    EXPECT_EQ(s.evict_stale, r.expected.evict_stale);
    EXPECT_EQ(log.count("setting "), r.refusal ? 1 : 0) << log.text();
    if (r.refusal) {
      EXPECT_EQ(log.count("[platform] setting " + std::string(r.name) + ": " + r.refusal + "\n"), 1) << log.text();
    }
  }
}

TEST(FifoBridgeSettingsTest, ARefusedValueIsSaidOnceHoweverOftenTheBridgeIsReset) {
  EnvGuard freeze("ZARN_GX_FREEZE", "off");
  zarn::testing::LogCapture log;
  BridgeRig rig;
  rig.bridge.reset();
  rig.bridge.reset();
  EXPECT_TRUE(rig.bridge.settings().freeze);
  EXPECT_EQ(log.count("setting ZARN_GX_FREEZE:"), 1) << log.text();
}

TEST(FifoBridgeTest, ThePublishBatchIsFixedAtTheFirstReset) {
  EnvGuard batch("ZARN_GX_PUBLISH_BATCH", "3");
  BridgeRig rig;
  EXPECT_EQ(rig.bridge.publish_batch(), 3u);
  EnvGuard later("ZARN_GX_PUBLISH_BATCH", "9");
  rig.bridge.reset();
  EXPECT_EQ(rig.bridge.publish_batch(), 3u);
}

// The state a game sets up before its first frame, written while nothing is forwarded.
GameStream setup_stream() {
  GameStream g;
  g.cp(0x50, 1u << 9).cp(0x70, 1 | 4 << 1).cp(0xA0, 0x1000).cp(0xB0, 12);
  g.xf(0x0005, {0x3F800000});
  g.xf(0x1008, {0x11});
  g.xf(0x101A, {1, 2, 3, 4, 5, 6});
  g.bp(0x28, 0x3C0).bp(0x20, 0x156156).bp(0x21, 0x3D53D5).bp(0x45, 0x02);
  return g;
}

TEST(FifoBridgeTest, ForwardingOnReSendsTheShadowedStateInOrder) {
  BridgeRig rig(testing::kRigRamSize, false);
  rig.feed(setup_stream());
  EXPECT_TRUE(rig.take().empty()) << "nothing is forwarded while forwarding is off";
  EXPECT_EQ(rig.bridge.counters().commands, 11u) << "but everything is parsed";

  rig.bridge.set_forwarding(true);
  GameStream want;
  want.cp(0x50, 1u << 9).cp(0x70, 1 | 4 << 1).cp(0xB0, 12);  // never the array base
  uint32_t matrix[12] = {};
  matrix[5] = 0x3F800000;
  want.xf(0x0000, matrix);
  want.xf(0x1008, {0x11});
  want.xf(0x101A, {1, 2, 3, 4, 5, 6});
  want.bp(0x28, 0x3C0);  // 0x20, 0x21, 0x45 and the unwritten 0x59 are not sent from the shadow
  want.bp(0x20, 0x156156).bp(0x21, 0x3D53D5);  // the corrected scissor, always
  EXPECT_EQ(rig.take(), want.bytes());

  rig.bridge.set_forwarding(true);
  EXPECT_TRUE(rig.take().empty()) << "a second call while on sends nothing";
  rig.bridge.set_forwarding(false);
  rig.bridge.set_forwarding(true);
  EXPECT_EQ(rig.take(), want.bytes()) << "every off-to-on transition sends it again";
}

// GENMODE's counts are also XF 0x1009 and 0x103F, the matrix index of CP 0x30 also XF 0x1018.
// Whatever the game writes while nothing is forwarded, the re-send leaves the renderer with the
// fields a renderer would hold that had received every write.
TEST(FifoBridgeTest, TheReSendKeepsFieldsThatTwoRegistersWrite) {
  constexpr uint32_t kGenModeA = 1 | 1 << 4 | 1 << 10 | 1 << 14 | 1 << 16;  // cull front, 2 stages
  constexpr uint32_t kGenModeB = 2 | 1 << 4 | 3 << 10 | 2 << 14 | 2 << 16;  // cull back, 4 stages
  constexpr uint32_t kMatrixIndex = 9 | 30 << 6 | 33 << 12 | 36 << 18 | 39 << 24;
  struct Row {
    const char* name;
    GameStream on, off;  // fed while forwarding, then while not
  };
  std::vector<Row> rows;
  auto row = [&](const char* name) -> Row& { return rows.emplace_back(Row{name, {}, {}}); };
  {
    Row& r = row("GENMODE and the counts it gave XF, while off");
    r.on.bp(0x00, kGenModeA).xf(0x1009, {1}).xf(0x103F, {1});
    r.off.bp(0x00, kGenModeB).xf(0x1009, {1}).xf(0x103F, {2});
  }
  {
    Row& r = row("a count written after GENMODE, while off, wins");
    r.on.bp(0x00, kGenModeA);
    r.off.bp(0x00, kGenModeB).xf(0x1009, {2});
  }
  {
    Row& r = row("GENMODE written after the counts, while off, wins");
    r.on.xf(0x1009, {1});
    r.off.xf(0x1009, {2}).xf(0x103F, {3}).bp(0x00, kGenModeB);
  }
  {
    Row& r = row("the counts written while on, GENMODE after them while off");
    r.on.bp(0x00, kGenModeA).xf(0x1009, {2}).xf(0x103F, {2});
    r.off.bp(0x00, kGenModeB);
  }
  {
    Row& r = row("the matrix index through CP after XF 0x1018");
    r.on.cp(0x30, 3);
    r.off.xf(0x1018, {kMatrixIndex}).cp(0x30, 6);
  }
  {
    Row& r = row("the matrix index through XF 0x1018 after CP");
    r.on.xf(0x1018, {kMatrixIndex});
    r.off.cp(0x30, 6).xf(0x1018, {kMatrixIndex + 3});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BridgeRig rig;
    rig.feed(r.on);
    rig.bridge.set_forwarding(false);
    rig.feed(r.off);
    rig.bridge.set_forwarding(true);
    rig.take();
    testing::RendererSide all;  // every write, as the game made them
    for (const GameStream* g : {&r.on, &r.off}) testing::RendererSide::decode(&all, g->bytes().data(), g->size());
    const corvane::gx::GxState& want = all.gx->state;
    auto expect_game_fields = [&want](const corvane::gx::GxState& got) {
      EXPECT_EQ(got.bp_regs[0x00], want.bp_regs[0x00]);
      EXPECT_EQ(got.cull_mode, want.cull_mode);
      EXPECT_EQ(got.num_tev_stages, want.num_tev_stages);
      EXPECT_EQ(got.num_ind_stages, want.num_ind_stages);
      EXPECT_EQ(got.num_tex_gens, want.num_tex_gens);
      EXPECT_EQ(got.num_chans, want.num_chans);
      EXPECT_EQ(got.xf_regs[0x09], want.xf_regs[0x09]);
      EXPECT_EQ(got.xf_regs[0x3F], want.xf_regs[0x3F]);
      EXPECT_EQ(got.current_pnmtx, want.current_pnmtx);
      EXPECT_EQ(got.cp_regs[0x30], want.cp_regs[0x30]);
      EXPECT_EQ(got.xf_regs[0x18], want.xf_regs[0x18]);
      for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(got.tex_gens[t].matrix, want.tex_gens[t].matrix) << "texgen " << t;
    };
    expect_game_fields(rig.state());
    // What the bridge holds as sent follows the re-send: the same writes again, forwarded, still
    // end with the game's fields.
    rig.feed(r.on);
    rig.feed(r.off);
    rig.take();
    expect_game_fields(rig.state());
  }
}

TEST(FifoBridgeTest, AResetForgetsTheStateButKeepsTheScissorOffsetNeutralAndUnsent) {
  BridgeRig rig;
  rig.feed(GameStream().bp(0x59, 0x12345).bp(0x41, 0x10));
  rig.bridge.reset();
  EXPECT_EQ(rig.bridge.bp_shadow(0x59), 0x2ACABu);
  EXPECT_EQ(rig.bridge.counters().commands, 0u);
  rig.take();
  rig.bridge.set_forwarding(false);
  rig.bridge.set_forwarding(true);
  GameStream want;
  want.bp(0x20, 0).bp(0x21, 0);  // the zero corners, moved by nothing
  EXPECT_EQ(rig.take(), want.bytes());
}

TEST(FifoBridgeTest, FlushFrameWhileNotForwardingChangesNothing) {
  BridgeRig rig;
  rig.poke(0x2000, {1, 2, 3, 4});
  // A second palette load into the same slot puts the first palette on the hold list.
  GameStream load;
  load.bp(0x64, 0x2000 >> 5).bp(0x65, 1 << 10 | 0x100);
  rig.feed(load);
  rig.feed(load);
  ASSERT_EQ(rig.bridge.hold_list_size(), 1u);
  EXPECT_EQ(rig.bridge.held().bytes, 64u);
  rig.bridge.set_forwarding(false);
  rig.bridge.flush_frame();
  EXPECT_EQ(rig.bridge.hold_list_size(), 1u);
  EXPECT_EQ(rig.bridge.counters().held_at_flush, 0u);
  rig.bridge.set_forwarding(true);
  rig.bridge.flush_frame();
  EXPECT_EQ(rig.bridge.hold_list_size(), 0u);
  EXPECT_EQ(rig.bridge.counters().held_at_flush, 32u) << "only the slot's palette is left";
  EXPECT_EQ(rig.bridge.counters().peak_at_flush, 64u);
}

// A minimal draw: VAT 0 with a direct u8 xy position, so each vertex is 2 bytes.
GameStream point_format() { return std::move(GameStream().cp(0x50, 1u << 9).cp(0x70, 0)); }

TEST(FifoBridgeTest, DrawsArePublishedEveryBatch) {
  EnvGuard batch("ZARN_GX_PUBLISH_BATCH", "2");
  BridgeRig rig;
  rig.fifo.begin_frame();
  rig.feed(point_format());
  const uint8_t vertex[2] = {1, 2};
  GameStream draw;
  draw.draw(0xB8, 0, 1, vertex);
  rig.feed(draw);
  const uint64_t after_one = rig.fifo.published();
  rig.feed(draw);
  EXPECT_GT(rig.fifo.published(), after_one) << "the second draw publishes";
  EXPECT_EQ(rig.fifo.published(), rig.fifo.base() + rig.fifo.size());
  rig.fifo.end_frame();
}

TEST(FifoBridgeTest, DisplayCopiesReachTheHostAndEndTheFrame) {
  BridgeRig rig;
  struct Host {
    DisplayCopy copy;
    int calls = 0;
    FifoBridge* bridge = nullptr;
    uint64_t texture_epochs_seen = 0;
  } host;
  host.bridge = &rig.bridge;
  rig.bridge.callbacks.user = &host;
  rig.bridge.callbacks.display_copy = [](void* user, const DisplayCopy* c) {
    auto* h = static_cast<Host*>(user);
    h->copy = *c;
    ++h->calls;
    h->texture_epochs_seen = h->bridge->counters().texture_epochs;
    h->bridge->flush_frame();
  };
  GameStream g;
  g.bp(0x49, 8 | 16 << 10).bp(0x4A, 639 | 447 << 10).bp(0x4B, 0x01234560 >> 5).bp(0x4D, 0x280 >> 5);
  g.bp(0x4E, 0x100).bp(0x53, 0x595000).bp(0x54, 0x000015).bp(0x43, 0x41);
  // Display copy: bit 14, clear (11), gamma 1 (7-8), clamp 3, frame to field 2 (12-13).
  g.bp(0x52, 1 << 14 | 1 << 11 | 1 << 7 | 3 | 2 << 12);
  rig.feed(g);
  EXPECT_TRUE(rig.take().size() > 0);
  ASSERT_EQ(host.calls, 1);
  const DisplayCopy& c = host.copy;
  EXPECT_EQ(c.xfb_address, 0x01234560u);
  EXPECT_EQ(c.source_x, 8);
  EXPECT_EQ(c.source_y, 16);
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 448);
  EXPECT_EQ(c.stride, 0x280u);
  EXPECT_EQ(c.y_scale, 0x100u);
  EXPECT_EQ(c.clear, 1);
  EXPECT_EQ(c.y_scaled, 0);
  EXPECT_EQ(c.gamma, 1);
  EXPECT_EQ(c.clamp, 3);
  EXPECT_EQ(c.frame_to_field, 2);
  EXPECT_EQ(c.filter0, 0x595000u);
  EXPECT_EQ(c.filter1, 0x15u);
  EXPECT_EQ(c.efb_format, 1u);
  EXPECT_EQ(rig.bridge.counters().display_copies, 1u);
  EXPECT_EQ(host.texture_epochs_seen, 0u) << "the frame boundary follows the host's step";
  EXPECT_EQ(rig.bridge.counters().texture_epochs, 1u);
  EXPECT_EQ(rig.bridge.counters().array_epochs, 1u);
  EXPECT_EQ(rig.renderer.textures.events.size(), 0u) << "a display copy is never forwarded";
}

}  // namespace
}  // namespace zarn::gx
