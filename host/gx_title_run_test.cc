// The test title run by the program's own runtime main and registration, with a capture sink
// in place of the host's FIFO bridge: the GX natives replace what the stand-in library has,
// the title's draws reach the stream (through the SDK's vertex writers and through direct pipe
// stores alike), draw done runs the game's callback and wakes the waiting thread, and the
// frame's stream decodes in the renderer's command processor to the state the title set.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "platform/gx/command_processor.h"
#include "platform/gx/testing/gx_fixture.h"
#include "host/runtime_main.h"
#include "runtime/boot/test_disc.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/gx/draw_cylinder.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/hle/recognition.h"

namespace title {
#include "main/gx_frame.h"
}

namespace {

struct Captured {
  std::vector<uint8_t> stream;
  bool installed = false;
  bool cylinder_registered = false;
  uint32_t cylinder_calls = 0;
  uint64_t native_cylinder_vertex_bytes = 0;
};
Captured* g_captured = nullptr;  // the one run of this process

// The title draws two cylinders: the first through the native, the second declined to the
// title's compiled function, whose vertices reach the stream as pipe stores.
bool native_then_compiled_cylinder(CpuContext* ctx, uint32_t address) {
  if (g_captured->cylinder_calls++ != 0) return false;
  zarn::gx::GxStream& s = zarn::gx::gx_of(ctx).stream;
  const uint64_t before = s.counters.shape_vertex_bytes;
  const bool handled = zarn::gx::native_draw_cylinder(ctx, address);
  g_captured->native_cylinder_vertex_bytes = s.counters.shape_vertex_bytes - before;
  return handled;
}

void install_capture(CpuContext* ctx) {
  zarn::gx::GxNatives& g = zarn::gx::gx_of(ctx);
  g_captured->installed = g.sdk.installed;
  static zarn::gx::StreamSink sink;
  sink.user = g_captured;
  sink.sink = [](void* user, const uint8_t* bytes, uint64_t n) {
    auto* c = static_cast<Captured*>(user);
    c->stream.insert(c->stream.end(), bytes, bytes + n);
  };
  zarn::gx::set_stream_sink(g.stream, &sink);
  g_captured->cylinder_registered = g.cylinder.registered;
  if (HleReplacement* e = zarn_hle_table_find(ctx, zarn_hle_find_unique(ctx, "GXDrawCylinder", nullptr)))
    e->native = native_then_compiled_cylinder;
}

// Runs the title once for the whole test program.
struct TitleRun {
  Captured captured;
  std::string out, err;
  int code = -1;

  TitleRun() {
    const char* disc = std::getenv("TITLE_DISC");
    EXPECT_TRUE(disc && *disc) << "run the test through ctest";
    // The user's and the platform layer's folders are the run's own: caches another run left
    // (a pipeline_cache.db filled on Vulkan) never reach this one.
    zarn::testing::TempFolder user, data;
    const zarn::testing::WithoutCallerSettings clean;
    setenv("ZARN_USER_DIR", user.path().c_str(), 1);
    setenv("ZARN_DATA_DIR", data.path().c_str(), 1);
    setenv("ZARN_TRACE", "nirq", 1);  // the deliveries of interrupt 19 in the log
    // Headless, and no setup menu to wait for.
    setenv("ZARN_TEST_ALL_BACKENDS", "1", 1);
    setenv("ZARN_BACKEND", "null", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("ZARN_SETUP_MENU", "0", 1);
    g_captured = &captured;
    // Limits keep a title that waits forever from idling on: it fails on its output instead.
    std::string disc_arg = disc ? disc : "";
    const char* argv[] = {"tamblin", "--disc", disc_arg.c_str(), "--clock", "cycles",
                          "--max-blocks", "100000000", "--max-seconds", "60"};
    const zarn::platform::LaunchInfo launch{"Tamblin!", [](CpuContext* ctx) { install_capture(ctx); }};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    code = zarn::runtime_main(int(std::size(argv)), const_cast<char**>(argv), &launch);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
  }
};

TitleRun& title_run() {
  static TitleRun run;
  return run;
}

std::vector<uint8_t> be_words(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
  return b;
}

// Lines of `text` that hold both parts.
int lines_with(const std::string& text, const std::string& a, const std::string& b) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    at = end + 1;
  }
  return n;
}

// The BP write of GXSetDrawDone, and the frames the title's game draws after its graphics program.
const std::vector<uint8_t> kDrawDone = {0x61, 0x45, 0x00, 0x00, 0x02};
constexpr int kGameFrames = 90;

size_t occurrences(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  size_t n = 0;
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
  return n;
}

TEST(GxTitleRun, TheNativesReplaceWhatTheStandInHas) {
  TitleRun& run = title_run();
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(run.captured.installed);
  EXPECT_NE(run.err.find("native GX: "), std::string::npos);
  EXPECT_NE(run.err.find(" functions replaced, missing: none; DrawDone r13"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("native GXInit: guest FIFO "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("gx: GXInit returned the CPU FIFO\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("outside an open draw"), std::string::npos) << "every vertex byte fell inside its draw";
  EXPECT_EQ(run.err.find("before the end of the open draw"), std::string::npos);
  EXPECT_EQ(run.err.find("zarn: unhandled"), std::string::npos) << run.err;
}

TEST(GxTitleRun, BothWaysOfStoringVerticesGiveTheSameDraw) {
  TitleRun& run = title_run();
  // GX_TRIANGLES of format 0 with 3 vertices, each position XYZ f32 then colour RGBA8.
  const float xyz[3][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
  const uint32_t rgba[3] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
  std::vector<uint32_t> words;
  for (int v = 0; v < 3; ++v) {
    for (float f : xyz[v]) words.push_back(std::bit_cast<uint32_t>(f));
    words.push_back(rgba[v]);
  }
  std::vector<uint8_t> draw = {0x90, 0x00, 0x03};
  const std::vector<uint8_t> vertices = be_words(words);
  draw.insert(draw.end(), vertices.begin(), vertices.end());
  EXPECT_EQ(occurrences(run.captured.stream, draw), 2u) << "one through GXPosition3f32/GXColor4u8, one by stores";
  // The format reached the stream before the draws: position direct and colour 0 direct, one colour.
  EXPECT_GE(occurrences(run.captured.stream, {0x08, 0x50, 0x00, 0x00, 0x22, 0x00}), 1u);
  EXPECT_GE(occurrences(run.captured.stream, {0x10, 0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x01}), 1u);
}

TEST(GxTitleRun, DrawDoneRunsTheCallbackAndWakesTheWaitingThread) {
  TitleRun& run = title_run();
  EXPECT_NE(run.out.find("gx: two triangles drawn, draw done with 1 callback(s)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("gx: woke from GXWaitDrawDone, 2 callback(s)\n"), std::string::npos) << run.out;
  // The second draw done arrives while the only thread sleeps in GXWaitDrawDone: the idle loop
  // takes the interrupt. The frame after them ends with a third, and each of the game's frames
  // after it with one more.
  EXPECT_EQ(lines_with(run.err, "native interrupt 19 delivered", ""), 3 + kGameFrames) << run.err;
  EXPECT_EQ(lines_with(run.err, "native interrupt 19 delivered", "pc=F0000900"), 1) << run.err;
  EXPECT_EQ(occurrences(run.captured.stream, kDrawDone), 3u + kGameFrames);
}

TEST(GxTitleRun, TheNativeAndTheCompiledCylinderWriteTheSameBytes) {
  TitleRun& run = title_run();
  EXPECT_TRUE(run.captured.cylinder_registered);
  EXPECT_NE(run.err.find("native GX: GXDrawCylinder: state buffer "), std::string::npos) << run.err;
  EXPECT_EQ(run.captured.cylinder_calls, 2u) << "two pillars";
  EXPECT_EQ(run.captured.native_cylinder_vertex_bytes, 912u) << "the first: 38 vertices of 24 bytes";
  // Each cylinder: a strip of 18 vertices and two fans of 10 (format 3), the vertices after their
  // command, back to back.
  const std::vector<uint8_t> strip = {0x9B, 0x00, 18};
  std::vector<std::vector<uint8_t>> cylinders;
  const std::vector<uint8_t>& s = run.captured.stream;
  for (auto it = s.begin(); (it = std::search(it, s.end(), strip.begin(), strip.end())) != s.end(); ++it) {
    constexpr size_t kBytes = 3 + 18 * 24 + 2 * (3 + 10 * 24);
    ASSERT_GE(size_t(s.end() - it), kBytes);
    cylinders.emplace_back(it, it + kBytes);
  }
  ASSERT_EQ(cylinders.size(), 2u);
  EXPECT_EQ(cylinders[0][3 + 18 * 24], 0xA3);
  EXPECT_EQ(cylinders[0][3 + 18 * 24 + 3 + 10 * 24], 0xA3);
  EXPECT_TRUE(cylinders[0] == cylinders[1]) << "the native's vertex words are the compiled function's pipe stores";
}

// The graphics program's part of the stream: up to its frame's draw done, the third one.
std::vector<uint8_t> graphics_program(const std::vector<uint8_t>& stream) {
  auto end = stream.begin();
  for (int i = 0; i < 3 && end != stream.end(); ++i) {
    end = std::search(end, stream.end(), kDrawDone.begin(), kDrawDone.end());
    if (end != stream.end()) end += kDrawDone.size();
  }
  return std::vector<uint8_t>(stream.begin(), end);
}

// The graphics program's stream through the renderer's command processor: the GX state the title's
// frame set, field by field, as the renderer will see it once the FIFO bridge passes it on.
struct DecodedFrame {
  corvane::gx::testing::GxFixture fx;
  explicit DecodedFrame(const std::vector<uint8_t>& stream) {
    uint32_t at = 0;
    while (at < stream.size()) {
      const uint64_t r = corvane::gx::command_processor(*fx.gx, stream.data() + at, uint32_t(stream.size() - at));
      at += uint32_t(r);  // a draw-done write stops the call; the rest follows
      if (uint32_t(r) == 0) break;
    }
  }
};

float unit(uint32_t v) { return float(v) / 255.0f; }
float red(uint32_t rgba) { return unit(rgba >> 24); }
float green(uint32_t rgba) { return unit((rgba >> 16) & 0xFF); }
float blue(uint32_t rgba) { return unit((rgba >> 8) & 0xFF); }

// The start of one of the frame's tiles: GX_QUADS of format 1 with 4 vertices, the first corner
// by index (3, the top left), the normal (0, 0, 1) and the tile's colour.
std::vector<uint8_t> tile_start(uint32_t rgba) {
  std::vector<uint8_t> b = {0x81, 0x00, 0x04, 0x03};
  const std::vector<uint8_t> v = be_words({std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(0.0f),
                                           std::bit_cast<uint32_t>(1.0f), rgba});
  b.insert(b.end(), v.begin(), v.end());
  return b;
}
const std::vector<uint8_t> kCylinderStrip = {0x9B, 0x00, 18};  // format 3: 2 x 8 + 2 vertices

// The graphics program's stream decoded up to the first draw that starts with `draw`.
std::unique_ptr<DecodedFrame> state_before(const std::vector<uint8_t>& program, const std::vector<uint8_t>& draw) {
  const auto at = std::search(program.begin(), program.end(), draw.begin(), draw.end());
  EXPECT_NE(at, program.end()) << "the draw is not in the graphics program's stream";
  return std::make_unique<DecodedFrame>(std::vector<uint8_t>(program.begin(), at));
}

// The graphics program's frame, decoded in the renderer's command processor up to each tile's
// draw: the state that gives the tile its colour (gx_frame.h), field by field, as the renderer
// will see it once the FIFO bridge passes it on. Indirect matrix 0, sent in a display list, is
// the bridge's to inline (title_frame_test sees its offset in the picture).
TEST(GxTitleRun, TheFramesStreamDecodesToTheStateOfEachTile) {
  using namespace title;
  using corvane::gx::kNone;
  TitleRun& run = title_run();
  ASSERT_NE(run.out.find("gx: frame drawn, display copy of 480 lines\n"), std::string::npos) << run.out;
  const std::vector<uint8_t> program = graphics_program(run.captured.stream);

  // The constant tile: register 0 and konst colour 0 mixed by one half, plus the signed register
  // 1; every tile's alpha tested greater than 16.
  {
    auto f = state_before(program, tile_start(FRAME_TAG(FRAME_TILE_CONSTANT)));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.num_tev_stages, 1);
    const corvane::gx::TevStage& t = s.tev_stages[0];
    EXPECT_EQ(t.color_a, 2u) << "C0";
    EXPECT_EQ(t.color_b, 14u) << "KONST";
    EXPECT_EQ(t.color_c, 13u) << "HALF";
    EXPECT_EQ(t.color_d, 4u) << "C1";
    EXPECT_EQ(t.alpha_d, 1u) << "A0";
    EXPECT_EQ(t.color_clamp, 1);
    EXPECT_EQ(t.konst_color_sel, 0x0Cu) << "K0";
    EXPECT_EQ(t.tex_map, kNone);
    const float reg0[4] = {red(FRAME_REG0), green(FRAME_REG0), blue(FRAME_REG0), unit(FRAME_REG0 & 0xFF)};
    const float reg1[4] = {FRAME_REG1_R / 255.0f, FRAME_REG1_G / 255.0f, FRAME_REG1_B / 255.0f, FRAME_REG1_A / 255.0f};
    const float konst0[4] = {red(FRAME_KONST0), green(FRAME_KONST0), blue(FRAME_KONST0), unit(FRAME_KONST0 & 0xFF)};
    for (int c = 0; c < 4; ++c) {
      EXPECT_FLOAT_EQ(s.tev_colors[1][c], reg0[c]) << c;
      EXPECT_FLOAT_EQ(s.tev_colors[2][c], reg1[c]) << c;
      EXPECT_FLOAT_EQ(s.konst_colors[0][c], konst0[c]) << c;
    }
    EXPECT_EQ(s.alpha_compare.comp0, 4u) << "greater";
    EXPECT_EQ(s.alpha_compare.ref0, uint32_t(FRAME_ALPHA_REF));
    EXPECT_EQ(s.alpha_compare.op, 0u);
    EXPECT_EQ(s.alpha_compare.comp1, 7u);

    // Transform: the tile's position matrix, the projection, the texture matrix and generator.
    const float half = FRAME_TILE_HALF, x = -2 * FRAME_PITCH, y = FRAME_PITCH;
    const float pos[3][4] = {{half, 0, 0, x}, {0, half, 0, y}, {0, 0, 1, -FRAME_TILE_DEPTH}};
    const float tex[2][4] = {{0.5f, 0, 0, 0.5f}, {0, -0.5f, 0, 0.5f}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(s.pos_nrm_mtx[0].pos[r][c], pos[r][c]) << r << c;
        if (c < 3) {
          EXPECT_EQ(s.pos_nrm_mtx[0].nrm[r][c], r == c ? 1.0f : 0.0f) << r << c;
        }
        if (r < 2) {
          EXPECT_EQ(s.tex_mtx[0][r][c], tex[r][c]) << r << c;
        }
      }
    EXPECT_EQ(s.current_pnmtx, 0u);
    EXPECT_FLOAT_EQ(s.proj[0], FRAME_PROJ_X);
    EXPECT_FLOAT_EQ(s.proj[5], FRAME_PROJ_Y);
    EXPECT_FLOAT_EQ(s.proj[10], -FRAME_NEAR / (FRAME_FAR - FRAME_NEAR));
    EXPECT_FLOAT_EQ(s.proj[11], -FRAME_FAR * FRAME_NEAR / (FRAME_FAR - FRAME_NEAR));
    EXPECT_EQ(s.proj[14], -1.0f) << "perspective";
    EXPECT_EQ(s.vcd[corvane::gx::kAttrPosition], 2u) << "8-bit index";
    EXPECT_EQ(s.vcd[corvane::gx::kAttrNormal], 1u);
    EXPECT_EQ(s.vcd[corvane::gx::kAttrTex0], 1u);
    EXPECT_EQ(s.arrays[corvane::gx::kAttrPosition].stride, 12);
    EXPECT_EQ(s.num_tex_gens, 1);
    EXPECT_EQ(s.tex_gens[0].type, 1u);
    EXPECT_EQ(s.tex_gens[0].source, 4u);
    EXPECT_EQ(s.tex_gens[0].matrix, 30u);
    EXPECT_EQ(s.tex_gens[0].post_matrix, 125u);

    // Pixel engine and rasteriser.
    EXPECT_EQ(s.blend_mode, 1u);
    EXPECT_EQ(s.blend_src, 4u);
    EXPECT_EQ(s.blend_dst, 5u);
    EXPECT_EQ(s.color_update, 1);
    EXPECT_EQ(s.alpha_update, 0);
    EXPECT_EQ(s.z_compare, 1);
    EXPECT_EQ(s.depth_func, 3u) << "less or equal, after the backdrop's always";
    EXPECT_EQ(s.z_update, 1);
    EXPECT_EQ(s.dst_alpha, 128);
    EXPECT_EQ(s.cull_mode, 2u) << "GX back culling";
    EXPECT_EQ(s.fog_type, 0u);
    EXPECT_EQ(s.line_point_size, 0x080C) << "line width 12, point size 8";
    EXPECT_EQ(s.point_tex_offset, 1u);
  }

  // The textures: map 0 the indirect offsets and map 2 the quadrants (RGBA8 4 x 4), map 1 the C8
  // texture; the textured tiles replace the texture colour, the swap tile through table 1.
  {
    auto f = state_before(program, tile_start(FRAME_TAG(FRAME_TILE_TEXTURE)));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.texture_maps[0].image0 & 0xFFFFFF, 0x600C03u) << "4 x 4 RGBA8";
    EXPECT_EQ(s.texture_maps[0].mode0 & 0xFFFFFF, 0x000100u) << "clamped, nearest";
    EXPECT_EQ(s.texture_maps[1].image0 & 0xFFFFFF, 0x900C03u) << "4 x 4 C8";
    EXPECT_EQ(s.texture_maps[2].image0 & 0xFFFFFF, 0x600C03u) << "4 x 4 RGBA8";
    EXPECT_EQ(s.texture_maps[2].mode0 & 0xFFFFFF, 0x000194u) << "wrap T repeat, linear filters";
    EXPECT_NE(s.texture_maps[2].image3 & 0xFFFFFF, 0u);
    const corvane::gx::TevStage& t = s.tev_stages[0];
    EXPECT_EQ(t.color_d, 8u) << "the texture colour";
    EXPECT_EQ(t.alpha_d, 4u) << "the texture alpha";
    EXPECT_EQ(t.tex_coord, 0u);
    EXPECT_EQ(t.tex_map, 2u);
    EXPECT_EQ(t.tex_swap, 0u);
    EXPECT_EQ(s.swap_table[1].r, uint32_t(FRAME_SWAP_R));
    EXPECT_EQ(s.swap_table[1].g, uint32_t(FRAME_SWAP_G));
    EXPECT_EQ(s.swap_table[1].b, uint32_t(FRAME_SWAP_B));
    EXPECT_EQ(s.swap_table[1].a, 3u);
  }
  EXPECT_EQ(state_before(program, tile_start(FRAME_TAG(FRAME_TILE_SWAP)))->fx.state().tev_stages[0].tex_swap, 1u);
  EXPECT_EQ(state_before(program, tile_start(FRAME_TAG(FRAME_TILE_PALETTE)))->fx.state().tev_stages[0].tex_map, 1u);
  {
    auto f = state_before(program, tile_start(FRAME_TAG(FRAME_TILE_INDIRECT)));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.num_ind_stages, 1);
    EXPECT_EQ(s.ind_stages[0].tex_map, 0u);
    EXPECT_EQ(s.ind_stages[0].tex_coord, 0u);
    EXPECT_EQ(s.ind_stages[0].scale_s, 1u);
    EXPECT_EQ(s.ind_stages[0].scale_t, 2u);
    const corvane::gx::TevStage& t = s.tev_stages[0];
    EXPECT_EQ(t.ind_stage, 0u);
    EXPECT_EQ(t.ind_format, 0u) << "8 bits";
    EXPECT_EQ(t.ind_bias, 3u) << "S and T";
    EXPECT_EQ(t.ind_matrix, 1u) << "matrix 0";
    EXPECT_EQ(t.tex_map, 2u);
  }
  {
    auto f = state_before(program, tile_start(FRAME_TAG(FRAME_TILE_COPY)));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.texture_maps[3].image0 & 0xFFFFFF, 0x60FC3Fu) << "64 x 64 RGBA8";
    EXPECT_EQ(s.tev_stages[0].tex_map, 3u);
    EXPECT_EQ(s.tev_stages[0].alpha_d, 1u) << "A0";
    // The copy of the constant tile reached the texture side (its rectangle in the bridge's own
    // command, which the game's stream lacks, from BP 0x49 and 0x4A).
    ASSERT_EQ(f->fx.textures.events.size(), 1u);
    EXPECT_EQ(f->fx.textures.events[0].rfind("copy ", 0), 0u) << f->fx.textures.events[0];
    EXPECT_EQ(s.bp_regs[0x49], 0x49000000u | FRAME_COPY_LEFT | FRAME_COPY_TOP << 10);
    EXPECT_EQ(s.bp_regs[0x4A], 0x4A000000u | (FRAME_COPY_SIZE - 1) | (FRAME_COPY_SIZE - 1) << 10);
  }

  // The lit tile: colour 0 lit by the ambient register and light 0, material from the vertex.
  {
    auto f = state_before(program, tile_start(FRAME_LIT));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.num_chans, 1);
    const corvane::gx::ColorChannel& ch = s.channels[0];
    EXPECT_EQ(ch.lighting, 1);
    EXPECT_EQ(ch.material_source, 1u);
    EXPECT_EQ(ch.ambient_source, 0u);
    EXPECT_EQ(ch.diffuse_fn, 2u) << "clamped";
    EXPECT_EQ(ch.attenuation_fn, 1u) << "spot";
    EXPECT_EQ(s.channel_colors[0].light_mask, 1u);
    EXPECT_FLOAT_EQ(s.channel_colors[0].ambient[0], unit(FRAME_AMBIENT));
    const corvane::gx::Light& light = s.lights[0];
    EXPECT_EQ(light.pos[1], FRAME_LIGHT_Y);
    EXPECT_EQ(light.pos[2], FRAME_LIGHT_Z);
    EXPECT_EQ(light.dir[1], 1.0f) << "the SDK stores the direction negated";
    EXPECT_FLOAT_EQ(light.color[1], green(FRAME_LIGHT_COLOUR));
    EXPECT_EQ(light.cos_att[0], 1.0f);
    EXPECT_EQ(light.dist_att[0], 1.0f);
    const corvane::gx::TevStage& t = s.tev_stages[0];
    EXPECT_EQ(t.color_d, 10u) << "the rasterised colour";
    EXPECT_EQ(t.channel, 4u);
  }

  // The fogged tile: perspective linear fog, C = start / (end - start).
  {
    auto f = state_before(program, tile_start(FRAME_FOGGED));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.fog_type, 2u);
    EXPECT_FLOAT_EQ(s.fog_color[2], blue(FRAME_FOG_COLOUR));
    EXPECT_FLOAT_EQ(s.fog_c, FRAME_FOG_START / (FRAME_FOG_END - FRAME_FOG_START));
    EXPECT_EQ(s.channels[0].lighting, 0);
  }
  EXPECT_EQ(state_before(program, tile_start(FRAME_BLENDED))->fx.state().fog_type, 0u);

  // The compare tiles: stage 1 doubles the colour and compares the reds of its colour inputs a
  // and b (prev and konst colour 0) for its alpha; no blending.
  {
    auto f = state_before(program, tile_start(FRAME_COMPARED));
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.num_tev_stages, 2);
    EXPECT_EQ(s.blend_mode, 0u);
    const corvane::gx::TevStage& t = s.tev_stages[1];
    EXPECT_EQ(t.color_a, 0u) << "CPREV";
    EXPECT_EQ(t.color_b, 14u) << "KONST";
    EXPECT_EQ(t.color_c, 15u);
    EXPECT_EQ(t.color_d, 15u);
    EXPECT_EQ(t.color_op, 0u);
    EXPECT_EQ(t.color_scale, 1u);
    EXPECT_EQ(t.color_clamp, 1);
    EXPECT_EQ(t.color_dest, 0);
    EXPECT_EQ(t.alpha_a, 7u);
    EXPECT_EQ(t.alpha_b, 0u);
    EXPECT_EQ(t.alpha_c, 1u) << "A0";
    EXPECT_EQ(t.alpha_d, 7u);
    EXPECT_EQ(t.alpha_op, 8u) << "compare R8 greater";
    EXPECT_EQ(t.alpha_clamp, 0);
    EXPECT_EQ(t.tex_map, kNone);
    EXPECT_EQ(t.channel, 6u) << "no rasterised colour";
    EXPECT_EQ(t.konst_color_sel, 0x0Cu);
    EXPECT_EQ(t.konst_alpha_sel, 0x1Cu);
  }

  // The pillars: position matrix 3, no texture coordinates, culling off, unlit in the material
  // register's colour.
  {
    auto f = state_before(program, kCylinderStrip);
    const corvane::gx::GxState& s = f->fx.state();
    EXPECT_EQ(s.current_pnmtx, 1u) << "matrix 3";
    EXPECT_EQ(s.num_tex_gens, 0);
    EXPECT_EQ(s.cull_mode, 0u);
    EXPECT_EQ(s.channels[0].lighting, 0);
    EXPECT_EQ(s.channels[0].material_source, 0u);
    EXPECT_FLOAT_EQ(s.channel_colors[0].material[1], green(FRAME_PILLAR_1));
    EXPECT_FLOAT_EQ(s.pos_nrm_mtx[1].pos[0][0], FRAME_PILLAR_RADIUS);
  }

  // The whole program: the tiles' quads (format 1, an indexed position, four vertices) among
  // the draws; the display copy clears.
  DecodedFrame frame(program);
  const corvane::gx::GxState& s = frame.fx.state();
  const auto& draws = frame.fx.draws.draws;
  const auto quad = std::find_if(draws.begin(), draws.end(), [](const auto& d) { return d.vat == 1; });
  ASSERT_NE(quad, draws.end());
  EXPECT_EQ(quad->primitive, 0x80u);
  EXPECT_EQ(quad->count, 4u);
  ASSERT_EQ(quad->vertices.size(), 4u * 25);
  EXPECT_EQ(quad->vertices[0], 3) << "the first corner by index";
  EXPECT_EQ(quad->vertices[25], 2);
  EXPECT_FLOAT_EQ(s.clear_color[2], unit(64));
  EXPECT_EQ(s.clear_depth, 0xFFFFFFu);
  EXPECT_EQ(s.bp_regs[0x4A], 0x4A077E7Fu) << "640 x 480";
  EXPECT_EQ(s.bp_regs[0x52], 0x52004803u) << "display copy with clear, clamped top and bottom (the SDK's default)";
}

// The big-endian bytes of a GX_QUADS draw of vertex format 2 with 4 vertices whose first
// position is (x, y, z): how the game begins each of its rectangles.
std::vector<uint8_t> rectangle_start(float x, float y, float z) {
  std::vector<uint8_t> b = {0x82, 0x00, 0x04};
  const std::vector<uint8_t> p = be_words({std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z)});
  b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The state at the game's first frame's draws: the stream decoded up to each rectangle. The
// object starts at the screen's centre (320, 240) in colour 0 (the run has a fresh user folder).
TEST(GxTitleRun, TheGamesFirstFrameSetsTheSceneOfEachOfItsDraws) {
  TitleRun& run = title_run();
  const std::vector<uint8_t>& stream = run.captured.stream;
  const size_t game = graphics_program(stream).size();
  auto state_at = [&](const std::vector<uint8_t>& draw) {
    const auto at = std::search(stream.begin() + game, stream.end(), draw.begin(), draw.end());
    EXPECT_NE(at, stream.end()) << "the draw is not in the game's stream";
    return std::make_unique<DecodedFrame>(std::vector<uint8_t>(stream.begin(), at));
  };
  using corvane::gx::kNone;

  // The background: orthographic over the screen, eye depth 0-100 onto 0-1; textured and lit
  // (texture times the lit colour: ambient 64 plus one white light of 128, material white);
  // orthographic linear fog from 0 to 20 over 0-100: a = 100 / 20, c = 0.
  auto background = state_at(rectangle_start(0, 0, -10));
  const corvane::gx::GxState& b = background->fx.state();
  EXPECT_FLOAT_EQ(b.proj[0], 2.0f / 640);
  EXPECT_FLOAT_EQ(b.proj[3], -1.0f);
  EXPECT_FLOAT_EQ(b.proj[5], -2.0f / 480);
  EXPECT_FLOAT_EQ(b.proj[7], 1.0f);
  EXPECT_FLOAT_EQ(b.proj[10], -0.01f);
  EXPECT_FLOAT_EQ(b.proj[11], -1.0f);
  EXPECT_EQ(b.fog_type, 10u) << "orthographic linear";
  EXPECT_FLOAT_EQ(b.fog_a, 5.0f);
  EXPECT_FLOAT_EQ(b.fog_c, 0.0f);
  EXPECT_FLOAT_EQ(b.fog_color[1], unit(128));
  EXPECT_FLOAT_EQ(b.fog_color[2], 1.0f);
  EXPECT_EQ(b.num_tev_stages, 1);
  EXPECT_EQ(b.tev_stages[0].color_b, 8u) << "texture colour";
  EXPECT_EQ(b.tev_stages[0].color_c, 10u) << "times the rasterised colour";
  EXPECT_EQ(b.tev_stages[0].tex_map, 0u);
  EXPECT_EQ(b.tev_stages[0].channel, 4u);
  EXPECT_EQ(b.num_chans, 1);
  EXPECT_EQ(b.channels[0].lighting, 1);
  EXPECT_EQ(b.channels[0].material_source, 0u);
  EXPECT_EQ(b.channel_colors[0].light_mask, 1u);
  EXPECT_FLOAT_EQ(b.channel_colors[0].ambient[0], unit(64));
  EXPECT_FLOAT_EQ(b.lights[0].color[0], unit(128));

  // The object: the vertex colour passed through, unlit, without fog.
  auto object = state_at(rectangle_start(320 - 32, 240 - 32, -5));
  const corvane::gx::GxState& o = object->fx.state();
  EXPECT_EQ(o.fog_type, 0u);
  EXPECT_EQ(o.channels[0].lighting, 0);
  EXPECT_EQ(o.channels[0].material_source, 1u) << "vertex colour";
  EXPECT_EQ(o.tev_stages[0].color_a, 15u);
  EXPECT_EQ(o.tev_stages[0].color_d, 10u) << "the rasterised colour alone";
  EXPECT_EQ(o.tev_stages[0].tex_map, kNone);

  // The mirror: between the object and it, the copy of the object's square (BP 0x49: left
  // 288, top 208; BP 0x4A: 64 x 64, less one); then the copied texture shown as it is.
  const std::vector<uint8_t> object_draw = rectangle_start(320 - 32, 240 - 32, -5), mirror_draw = rectangle_start(16, 16, -2);
  const auto object_at = std::search(stream.begin() + game, stream.end(), object_draw.begin(), object_draw.end());
  const auto mirror_at = std::search(object_at, stream.end(), mirror_draw.begin(), mirror_draw.end());
  const std::vector<uint8_t> between(object_at, mirror_at);
  EXPECT_EQ(occurrences(between, {0x61, 0x49, 0x03, 0x41, 0x20}), 1u) << "copy source 288 | 208 << 10";
  EXPECT_EQ(occurrences(between, {0x61, 0x4A, 0x00, 0xFC, 0x3F}), 1u) << "copy size 63 | 63 << 10";
  auto mirror = state_at(mirror_draw);
  const corvane::gx::GxState& m = mirror->fx.state();
  EXPECT_EQ(m.tev_stages[0].color_d, 8u) << "the texture colour alone";
  EXPECT_EQ(m.tev_stages[0].tex_map, 0u);
}

}  // namespace
