// BP, CP and XF register loads: write masks, dedupe and "always" rows, dirty bits, the decodes
// with a rule of their own (cull swap, viewport, projection, fog, pixel format, TEV), registers
// that clear each other's written bit, and XF memory addressed word by word.
#include "platform/gx/registers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"

namespace corvane::gx {
namespace {

using testing::GxFixture;

void bp(GxFixture& f, uint32_t reg, uint32_t value) { load_bp_reg(*f.gx, reg << 24 | value); }
void cp(GxFixture& f, uint8_t reg, uint32_t value) { load_cp_reg(*f.gx, reg, value); }
void xf(GxFixture& f, uint16_t address, const std::vector<uint32_t>& words) {
  const std::vector<uint8_t> b = be_bytes(words);
  load_xf_regs(*f.gx, address, {b.data(), b.size()});
}
void xf(GxFixture& f, uint16_t address, const std::vector<float>& words) {
  const std::vector<uint8_t> b = be_bytes(words);
  load_xf_regs(*f.gx, address, {b.data(), b.size()});
}

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void capture(uint32_t level, const char* module, const char* text, uint32_t) {
  log_lines().push_back(std::string(log::level_name(level)) + " " + module + ": " + text);
}
struct CapturedLog {
  CapturedLog() {
    log_lines().clear();
    log::configure(&capture, 0);
  }
  ~CapturedLog() { log::configure(nullptr, 0); }
};

TEST(RegistersTest, MaskWriteLimitsOnlyTheNextBpWrite) {
  GxFixture f;
  bp(f, 0x41, 0xFFFFFF);
  bp(f, 0xFE, 0x0000FF);
  bp(f, 0x41, 0x000000);  // bits 0-7 cleared, 8-23 kept
  EXPECT_EQ(f.state().bp_regs[0x41], 0x41FFFF00u);
  EXPECT_EQ(f.state().blend_src, 7u);
  EXPECT_EQ(f.state().color_update, 0);
  bp(f, 0x41, 0x000000);  // the full mask again
  EXPECT_EQ(f.state().bp_regs[0x41], 0x41000000u);
  EXPECT_EQ(f.state().blend_src, 0u);
}

TEST(RegistersTest, RepeatedValuesAreDroppedBeforeTheHandler) {
  struct Row {
    const char* name;
    std::function<void(GxFixture&)> write;
    uint8_t dirty;
  };
  const Row rows[] = {
      {"BP 0x40 z mode", [](GxFixture& f) { bp(f, 0x40, 0x17); }, kDirtyPipeline},
      {"BP 0xE0 TEV colour", [](GxFixture& f) { bp(f, 0xE0, 0x0FF0FF); }, kDirtyUniforms},
      {"BP 0x80 texture mode", [](GxFixture& f) { bp(f, 0x80, 0x3); }, kDirtyTextures},
      {"BP 0xF1 fog type", [](GxFixture& f) { bp(f, 0xF1, 0x200000); }, kDirtyPipeline | kDirtyUniforms},
      {"BP 0x64 store only", [](GxFixture& f) { bp(f, 0x64, 0x123); }, 0},
      {"CP 0x30 matrix index", [](GxFixture& f) { cp(f, 0x30, 6); }, kDirtyVertexData},
      {"CP 0x80 VAT B", [](GxFixture& f) { cp(f, 0x80, 1); }, kDirtyPipeline},
      {"XF 0x100A ambient", [](GxFixture& f) { xf(f, 0x100A, std::vector<uint32_t>{0x11223344}); }, kDirtyUniforms},
      {"XF 0x100E channel control", [](GxFixture& f) { xf(f, 0x100E, std::vector<uint32_t>{2}); },
       kDirtyPipeline | kDirtyUniforms},
      {"XF 0x1050 post matrix", [](GxFixture& f) { xf(f, 0x1050, std::vector<uint32_t>{3}); }, kDirtyPipeline},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GxFixture f;
    f.state().dirty = 0;
    r.write(f);
    EXPECT_EQ(f.state().dirty, r.dirty);
    f.state().dirty = 0;
    r.write(f);
    EXPECT_EQ(f.state().dirty, 0);
  }
  // The first write of a register applies even when it equals the start value.
  GxFixture f;
  f.state().dirty = 0;
  bp(f, 0x40, 0);
  EXPECT_EQ(f.state().z_compare, 0);
  EXPECT_EQ(f.state().dirty, kDirtyPipeline);
}

TEST(RegistersTest, AlwaysRowsActOnEveryWrite) {
  GxFixture f;
  f.state().copy_src[2] = 320;
  f.state().copy_src[3] = 240;
  bp(f, 0x52, 0x000800);
  bp(f, 0x52, 0x000800);
  EXPECT_EQ(f.textures.events, (std::vector<std::string>{"copy 320x240 clear", "copy 320x240 clear"}));

  bp(f, 0x64, 0x000200);
  bp(f, 0x65, 3 | 15 << 10);
  f.state().dirty = 0;
  f.state().tluts[3] = {};
  bp(f, 0x65, 3 | 15 << 10);
  EXPECT_EQ(f.state().dirty, kDirtyTextures);
  EXPECT_EQ(f.state().tluts[3].tmem_address, 0x200u);
  EXPECT_EQ(f.state().tluts[3].entry_count, 16u);
  bp(f, 0x65, 20);  // no such slot: ignored
  EXPECT_EQ(f.state().tluts[19].entry_count, 0u);

  CapturedLog log;
  cp(f, 0xA0, 0x1000);
  cp(f, 0xA0, 0x1000);
  EXPECT_EQ(f.state().cp_regs[0xA0], 0u);
  EXPECT_FALSE(f.state().cp_written.test(0xA0));
  const std::string error =
      "error corvane::gx::fifo: CP_REG_ARRAYBASE_ID is not supported. Use GX_CORVANE_LOAD_ARRAYBASE instead.";
  EXPECT_EQ(log_lines(), (std::vector<std::string>{error, error}));
}

TEST(RegistersTest, GenmodeSwapsFrontAndBackCulling) {
  const uint32_t expected[4] = {0, 2, 1, 3};
  for (uint32_t bits = 0; bits < 4; ++bits) {
    GxFixture f;
    // 2 generators, 1 channel, 4 TEV stages, 3 indirect stages.
    bp(f, 0x00, 2 | 1 << 4 | 3 << 10 | bits << 14 | 3 << 16);
    EXPECT_EQ(f.state().cull_mode, expected[bits]) << bits;
    EXPECT_EQ(f.state().num_tex_gens, 2);
    EXPECT_EQ(f.state().num_chans, 1);
    EXPECT_EQ(f.state().num_tev_stages, 4);
    EXPECT_EQ(f.state().num_ind_stages, 3);
  }
}

TEST(RegistersTest, RegistersWritingTheSameFieldClearEachOthersWrittenBit) {
  GxFixture f;
  bp(f, 0x00, 1 << 4);  // one channel
  xf(f, 0x1009, std::vector<uint32_t>{2});
  EXPECT_EQ(f.state().num_chans, 2);
  bp(f, 0x00, 1 << 4);  // same word as before, applied again
  EXPECT_EQ(f.state().num_chans, 1);
  xf(f, 0x1009, std::vector<uint32_t>{2});
  EXPECT_EQ(f.state().num_chans, 2);

  cp(f, 0x30, 9);
  EXPECT_EQ(f.state().current_pnmtx, 3u);
  xf(f, 0x1018, std::vector<uint32_t>{6 | 30 << 6});  // texture matrix 0 index 30
  EXPECT_EQ(f.state().current_pnmtx, 2u);
  EXPECT_EQ(f.state().tex_gens[0].matrix, 30u);
  cp(f, 0x30, 9);
  EXPECT_EQ(f.state().current_pnmtx, 3u);
}

TEST(RegistersTest, XfViewportBecomesTheEfbViewport) {
  GxFixture f;
  // GX_SetViewport(0, 0, 640, 480, 0, 1): scale (320, -240, 2^24 - 1), offset (342 + 320, 342 + 240, 2^24 - 1).
  const std::vector<float> words = {320, -240, 16777215, 662, 582, 16777215};
  f.state().dirty = 0;
  xf(f, 0x101A, words);
  const GxViewport& v = f.state().efb_viewport;
  EXPECT_EQ(v.left, 0.0f);
  EXPECT_EQ(v.top, 0.0f);
  EXPECT_EQ(v.width, 640.0f);
  EXPECT_EQ(v.height, 480.0f);
  EXPECT_EQ(v.znear, 0.0f);
  EXPECT_EQ(v.zfar, 1.0f);
  EXPECT_EQ(f.target.viewports.size(), 1u);
  EXPECT_EQ(f.state().dirty, 0) << "same as the start viewport";

  // Half size, moved: (100, 50, 320, 240) with near 0.5.
  xf(f, 0x101A, std::vector<float>{160, -120, 8388608, 602, 512, 16777215});
  EXPECT_EQ(f.state().efb_viewport.left, 100.0f);
  EXPECT_EQ(f.state().efb_viewport.top, 50.0f);
  EXPECT_EQ(f.state().efb_viewport.width, 320.0f);
  EXPECT_EQ(f.state().efb_viewport.height, 240.0f);
  EXPECT_NEAR(f.state().efb_viewport.znear, 0.5f, 1e-6f);
  EXPECT_EQ(f.state().dirty, kDirtyUniforms);

  // Not deduplicated: the same words record the viewport again. Shifted by one register, every
  // word falls into the viewport and projection block and is ignored.
  xf(f, 0x101A, words);
  xf(f, 0x101B, words);
  EXPECT_EQ(f.target.viewports.size(), 3u);
  EXPECT_EQ(f.state().efb_viewport.width, 640.0f);
  EXPECT_FALSE(f.state().xf_written.test(0x1B));
}

TEST(RegistersTest, ProjectionRegistersBuildTheMatrix) {
  struct Row {
    uint32_t type;
    std::vector<std::pair<int, float>> elements;  // every other element is 0
  };
  const Row rows[] = {
      {0, {{0, 1}, {2, 2}, {5, 3}, {6, 4}, {10, 5}, {11, 6}, {14, -1}}},  // perspective
      {1, {{0, 1}, {3, 2}, {5, 3}, {7, 4}, {10, 5}, {11, 6}, {15, 1}}},   // orthographic
  };
  for (const Row& r : rows) {
    GxFixture f;
    std::vector<uint32_t> words;
    for (float p : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) words.push_back(std::bit_cast<uint32_t>(p));
    words.push_back(r.type);
    f.state().dirty = 0;
    xf(f, 0x1020, words);
    float expected[16]{};
    for (auto [i, v] : r.elements) expected[i] = v;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f.state().proj[i], expected[i]) << "type " << r.type << " element " << i;
    EXPECT_EQ(f.state().dirty, kDirtyUniforms);

    // The same words again change nothing, until the extension command sets the matrix.
    f.state().dirty = 0;
    xf(f, 0x1020, words);
    EXPECT_EQ(f.state().dirty, 0);
    StreamWriter w;
    w.set_projection({});
    f.decode(w);
    f.state().dirty = 0;
    xf(f, 0x1020, words);
    EXPECT_EQ(f.state().proj[0], 1.0f);
    EXPECT_EQ(f.state().dirty, kDirtyUniforms);
  }
}

TEST(RegistersTest, FogParameters) {
  // The fog registers hold the top 20 bits of a float.
  auto top20 = [](float v) { return std::bit_cast<uint32_t>(v) >> 12; };
  struct Row {
    const char* name;
    std::function<void(GxFixture&)> write;
    float a, b, c;
    uint32_t type;
  };
  const Row rows[] = {
      {"B magnitude 8388638 with shift 1", [](GxFixture& f) {
         bp(f, 0xF0, 1);
         bp(f, 0xEF, 8388638);
       },
       0.0f, 1.0f, 0.0f, 0},
      {"B with shift 4 is 8 times larger", [](GxFixture& f) {
         bp(f, 0xEF, 8388638);
         bp(f, 0xF0, 4);
       },
       0.0f, 8.0f, 0.0f, 0},
      {"A scaled by 2^shift", [&](GxFixture& f) {
         bp(f, 0xEE, top20(1.5f));
         bp(f, 0xF0, 3);
       },
       12.0f, 0.0f, 0.0f, 0},
      {"orthographic fog leaves A unscaled and C is the float", [&](GxFixture& f) {
         bp(f, 0xF0, 3);
         bp(f, 0xEE, top20(1.5f));
         bp(f, 0xF1, top20(0.25f) | 1 << 20 | 4 << 21);
       },
       1.5f, 0.0f, 0.25f, 4 | 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GxFixture f;
    r.write(f);
    EXPECT_FLOAT_EQ(f.state().fog_a, r.a);
    EXPECT_FLOAT_EQ(f.state().fog_b, r.b);
    EXPECT_FLOAT_EQ(f.state().fog_c, r.c);
    EXPECT_EQ(f.state().fog_type, r.type);
  }

  GxFixture f;
  f.state().dirty = 0;
  bp(f, 0xE8, (342 + 100) | 1 << 10);  // range fog on, centre 100
  EXPECT_EQ(f.state().fog_range_center, 100);
  EXPECT_EQ(f.state().dirty, kDirtyUniforms | kDirtyPipeline);
  bp(f, 0xEA, 0x123 | 0x456 << 12);
  EXPECT_EQ(f.state().fog_range_k[2], 0x123);
  EXPECT_EQ(f.state().fog_range_k[3], 0x456);
  bp(f, 0xF2, 0xFF8000);
  EXPECT_FLOAT_EQ(f.state().fog_color[0], 1.0f);
  EXPECT_FLOAT_EQ(f.state().fog_color[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(f.state().fog_color[3], 1.0f);
}

TEST(RegistersTest, PixelFormatFromPeControlAndSubtype) {
  struct Row {
    uint32_t format, subtype, expected;
    bool warns;
  };
  const Row rows[] = {{0, 0, 0, false}, {3, 2, 3, false}, {4, 0, 4, false}, {4, 1, 5, false}, {4, 2, 6, false},
                      {4, 3, 4, true},  {5, 0, 7, false}, {6, 0, 0, true},  {7, 1, 0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.format << "/" << r.subtype);
    CapturedLog log;
    GxFixture f;
    bp(f, 0x42, r.subtype << 9 | 1 << 8 | 0x80);  // constant alpha 0x80 on
    bp(f, 0x43, r.format);
    EXPECT_EQ(f.state().pixel_format, r.expected);
    EXPECT_EQ(f.state().dst_alpha, 0x80);
    EXPECT_EQ(!log_lines().empty(), r.warns);
  }
  // The subtype register recomputes the format too; without its enable bit no constant alpha.
  GxFixture f;
  bp(f, 0x43, 4);
  bp(f, 0x42, 2 << 9);
  EXPECT_EQ(f.state().pixel_format, 6u);
  EXPECT_EQ(f.state().dst_alpha, -1);
}

TEST(RegistersTest, TevAndTextureRegisters) {
  GxFixture f;
  // Stage 1 colour: d=1 c=2 b=3 a=4, bias 3 (compare) with sub and scale 2, clamp, dest 2.
  bp(f, 0xC2, 1 | 2 << 4 | 3 << 8 | 4 << 12 | 3 << 16 | 1 << 18 | 1 << 19 | 2 << 20 | 2 << 22);
  const TevStage& t = f.state().tev_stages[1];
  EXPECT_EQ(t.color_a, 4u);
  EXPECT_EQ(t.color_d, 1u);
  EXPECT_EQ(t.color_op, 8u + 1 + 2 * 2);
  EXPECT_EQ(t.color_bias, 0u);
  EXPECT_EQ(t.color_scale, 0u);
  EXPECT_EQ(t.color_dest, 2);
  // Stage 1 alpha: plain add with bias 1 and scale 3.
  bp(f, 0xC3, 1 | 2 << 2 | 5 << 4 | 1 << 16 | 3 << 20);
  EXPECT_EQ(t.ras_swap, 1u);
  EXPECT_EQ(t.tex_swap, 2u);
  EXPECT_EQ(t.alpha_d, 5u);
  EXPECT_EQ(t.alpha_op, 0u);
  EXPECT_EQ(t.alpha_bias, 1u);
  EXPECT_EQ(t.alpha_scale, 3u);
  EXPECT_EQ(t.alpha_clamp, 0);

  // Register 1 red -256 and alpha 1023 (signed 11 bits); konst 2 blue 255 and green 128.
  bp(f, 0xE2, 0x700 | 0x3FF << 12);
  EXPECT_FLOAT_EQ(f.state().tev_colors[1][0], -256.0f / 255.0f);
  EXPECT_FLOAT_EQ(f.state().tev_colors[1][3], 1023.0f / 255.0f);
  bp(f, 0xE5, 0xFF | 0x80 << 12 | 1 << 23);
  EXPECT_FLOAT_EQ(f.state().konst_colors[2][2], 1.0f);
  EXPECT_FLOAT_EQ(f.state().konst_colors[2][1], 128.0f / 255.0f);

  // Stages 4 and 5 order: map 3 coord 2 enabled from COLOR1A1; map off, coord 7, ALPHA_BUMP.
  bp(f, 0x2A, 3 | 2 << 3 | 1 << 6 | 1 << 7 | 7 << 15 | 5 << 19);
  EXPECT_EQ(f.state().tev_stages[4].tex_map, 3u);
  EXPECT_EQ(f.state().tev_stages[4].tex_coord, 2u);
  EXPECT_EQ(f.state().tev_stages[4].channel, 5u);
  EXPECT_EQ(f.state().tev_stages[5].tex_map, kNone);
  EXPECT_EQ(f.state().tev_stages[5].tex_coord, 7u);
  EXPECT_EQ(f.state().tev_stages[5].channel, 7u);

  // A new image register of map 5 (0xA9) asks for the texture object again.
  StreamWriter w;
  w.texture_object({5, 0x100, 32, 32, 6, 0, 0, 0, 0});
  f.decode(w);
  bp(f, 0xA9, 0x12345);
  EXPECT_EQ(f.state().texture_maps[5].image0, 0x12345u);
  EXPECT_EQ(f.state().texture_maps[5].format, kNoFormat);
  EXPECT_EQ(f.state().texture_maps[5].width, 0u);
  bp(f, 0x95, 0x777);  // map 1's image3
  EXPECT_EQ(f.state().texture_maps[1].image3, 0x777u);
  EXPECT_EQ(f.state().texture_maps[0].image0, kImageUnset);
}

TEST(RegistersTest, XfMemoryWordsGoToTheirOwnAddresses) {
  GxFixture f;
  f.state().dirty = 0;
  // From the middle of position matrix 0 across into matrix 1.
  xf(f, 0x00A, std::vector<float>{10, 11, 12, 13});
  EXPECT_EQ(f.state().pos_nrm_mtx[0].pos[2][2], 10.0f);
  EXPECT_EQ(f.state().pos_nrm_mtx[0].pos[2][3], 11.0f);
  EXPECT_EQ(f.state().pos_nrm_mtx[1].pos[0][0], 12.0f);
  EXPECT_EQ(f.state().pos_nrm_mtx[1].pos[0][1], 13.0f);
  EXPECT_EQ(f.state().pos_nrm_mtx[0].pos[0][0], 0.0f);
  EXPECT_EQ(f.state().dirty, kDirtyUniforms);
  // Normal matrix 1's second row, a post matrix element, light 2's colour and direction.
  xf(f, 0x40C, std::vector<float>{1, 2, 3});
  EXPECT_EQ(f.state().pos_nrm_mtx[1].nrm[1][0], 1.0f);
  EXPECT_EQ(f.state().pos_nrm_mtx[1].nrm[1][2], 3.0f);
  xf(f, 0x5EF, std::vector<float>{7});
  EXPECT_EQ(f.state().post_mtx[19][2][3], 7.0f);
  xf(f, 0x623, std::vector<uint32_t>{0xFF800040});
  EXPECT_FLOAT_EQ(f.state().lights[2].color[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(f.state().lights[2].color[3], 64.0f / 255.0f);
  xf(f, 0x62D, std::vector<float>{0, 0, -1});
  EXPECT_EQ(f.state().lights[2].dir[2], -1.0f);

  // Words outside the modelled ranges are dropped; unchanged words set no dirty bit.
  f.state().dirty = 0;
  xf(f, 0x0EE, std::vector<float>{5, 6, 7, 8});  // texture matrix 9's last two, then nothing
  EXPECT_EQ(f.state().tex_mtx[9][2][2], 5.0f);
  EXPECT_EQ(f.state().tex_mtx[9][2][3], 6.0f);
  f.state().dirty = 0;
  xf(f, 0x00A, std::vector<float>{10, 11, 12, 13});
  xf(f, 0x200, std::vector<float>{1, 2});
  EXPECT_EQ(f.state().dirty, 0);
  EXPECT_FALSE(write_xf_memory(f.state(), 0x200, nullptr, 0, true));
  EXPECT_TRUE(write_xf_memory(f.state(), 0x600, nullptr, 0, true));

  // A load that runs from memory into the registers writes both.
  xf(f, 0x0FFF, std::vector<uint32_t>{1, 0xABC});
  EXPECT_EQ(f.state().xf_regs[0], 0xABCu);
  EXPECT_TRUE(f.state().xf_written.test(0));

  // Host-order words (an array in little-endian order) need no swap.
  const uint32_t host[2] = {std::bit_cast<uint32_t>(4.0f), std::bit_cast<uint32_t>(5.0f)};
  write_xf_memory(f.state(), 0x078, reinterpret_cast<const uint8_t*>(host), 2, false);
  EXPECT_EQ(f.state().tex_mtx[0][0][0], 4.0f);
  EXPECT_EQ(f.state().tex_mtx[0][0][1], 5.0f);
}

TEST(RegistersTest, ChannelsAndTextureGenerators) {
  GxFixture f;
  // Colour channel 1: material from vertex, lighting on, lights 0 and 5, diffuse 2, spot attenuation.
  xf(f, 0x100F, std::vector<uint32_t>{1 | 1 << 1 | 1 << 2 | 2 << 7 | 1 << 10 | 1 << 12});
  EXPECT_EQ(f.state().channels[1].material_source, 1u);
  EXPECT_EQ(f.state().channels[1].lighting, 1);
  EXPECT_EQ(f.state().channels[1].diffuse_fn, 2u);
  EXPECT_EQ(f.state().channels[1].attenuation_fn, 2u);
  EXPECT_EQ(f.state().channel_colors[1].light_mask, 1u | 1u << 5);
  // Material colour of channel 1 goes to colour 1 and alpha 1.
  xf(f, 0x100D, std::vector<uint32_t>{0x336699FF});
  EXPECT_FLOAT_EQ(f.state().channel_colors[1].material[0], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(f.state().channel_colors[3].material[2], 0x99 / 255.0f);

  // Generator 2: texture-coordinate kind from row 5 (TEX0 input 3...): source S[5] = 4.
  xf(f, 0x1042, std::vector<uint32_t>{5 << 7});
  EXPECT_EQ(f.state().tex_gens[2].type, 1u);
  EXPECT_EQ(f.state().tex_gens[2].source, 4u);
  // Generator 3: colour strobe kind 2 ignores the row.
  xf(f, 0x1043, std::vector<uint32_t>{2 << 4 | 5 << 7});
  EXPECT_EQ(f.state().tex_gens[3].type, 10u);
  EXPECT_EQ(f.state().tex_gens[3].source, 19u);
  // Emboss kind 1 from bits 15-17, and the post matrix.
  xf(f, 0x1044, std::vector<uint32_t>{1 << 4 | 3 << 12 | 2 << 15});
  EXPECT_EQ(f.state().tex_gens[4].type, 4u);
  EXPECT_EQ(f.state().tex_gens[4].emboss_source, 3);
  xf(f, 0x1054, std::vector<uint32_t>{12 | 1 << 8});
  EXPECT_EQ(f.state().tex_gens[4].post_matrix, 76u);
  EXPECT_EQ(f.state().tex_gens[4].normalize, 1);
}

TEST(RegistersTest, ScissorRegistersSetTheEfbScissor) {
  GxFixture f;
  bp(f, 0x20, (342 + 10) << 12 | (342 + 20));
  bp(f, 0x21, (342 + 109) << 12 | (342 + 69));
  EXPECT_EQ(f.state().efb_scissor.x, 10);
  EXPECT_EQ(f.state().efb_scissor.y, 20);
  EXPECT_EQ(f.state().efb_scissor.width, 100);
  EXPECT_EQ(f.state().efb_scissor.height, 50);
  ASSERT_EQ(f.target.scissors.size(), 2u);
  EXPECT_EQ(f.target.scissors[1].width, 100);
  bp(f, 0x21, (342 + 5) << 12 | (342 + 69));  // right edge left of the left edge
  EXPECT_EQ(f.state().efb_scissor.width, 0);
}

}  // namespace
}  // namespace corvane::gx
