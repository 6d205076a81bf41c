// What a configuration uses and the uniform block built from it: TEV register loading (colour and
// alpha parts apart), the members and their byte offsets, texture sizes and biases, and the
// generator's fallbacks for register values it cannot express.
#include "platform/gx/shader_info.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/gfx/pushes.h"
#include "platform/gx/shader_gen.h"
#include "platform/gx/testing/corpus.h"
#include "platform/gx/uniform_block.h"

namespace corvane::gx {
namespace {

using testing::add_texture_stage;
using testing::base_state;

// The state goes through populate_pipeline_config as it would for a draw, so the tests check that
// conversion together with what is derived from its result.
ShaderConfig populate(const GxState& s, uint32_t opcode = stream::kDrawTriangles) {
  PipelineConfig c;
  populate_pipeline_config(c, s, opcode, 0);
  return c.shader;
}

// Adds the sizes without the final rounding, so the result is the offset just past the last
// member. The walk adds no padding between members, which is what lets the tests count offsets by
// hand.
uint32_t member_sum(const ShaderInfo& info) {
  uint32_t size = 0;
  for_each_uniform_member(info, [&](UniformMember m, uint32_t) { size += uniform_member_size(m); });
  return size;
}

// Each expected mask uses bit 0 for prev and bit r + 1 for tevreg r. Colour and alpha are followed
// apart, because one bit loads the whole register even when a single part is needed.
TEST(ShaderInfoTest, RegistersLoadWhenAPartIsReadBeforeItIsWritten) {
  struct Case {
    const char* name;
    std::function<void(GxState&)> stages;
    uint32_t loaded;
  };
  const Case cases[] = {
      {"d = CPREV loads prev", [](GxState& s) { s.tev_stages[0].color_d = 0; }, 0x1},
      {"an alpha-only write keeps the colour from the block",
       [](GxState& s) { s.tev_stages[0].alpha_dest = 1; }, 0x2},
      {"alpha read after a colour-only write still loads",
       [](GxState& s) {
         s.num_tev_stages = 2;
         s.tev_stages[0].color_dest = 2;           // tevreg1 colour, prev alpha
         // Reading A1 sets bit 2 (0x4), since stage 0 wrote just the colour of tevreg1. With bit 0
         // for prev that makes 0x5.
         s.tev_stages[1].alpha_a = 2;               // A1: tevreg1's alpha, never written
       },
       0x5},  // and prev, whose alpha-only write keeps its colour
      {"colour read after a colour write does not",
       [](GxState& s) {
         s.num_tev_stages = 2;
         s.tev_stages[0].color_dest = 2;
         s.tev_stages[0].alpha_dest = 2;
         // Both parts of tevreg1 were written by stage 0, so neither read here needs the block and
         // the mask stays 0.
         s.tev_stages[1].color_a = 4;  // C1
         s.tev_stages[1].alpha_a = 2;  // A1
       },
       0x0},
      {"APREV as a colour input reads the alpha part", [](GxState& s) { s.tev_stages[0].color_c = 1; }, 0x1},
  };
  for (const Case& c : cases) {
    auto s = base_state();
    c.stages(*s);
    const ShaderInfo info = build_shader_info(populate(*s));
    EXPECT_EQ(info.tev_regs_loaded, c.loaded) << c.name;
  }
  auto s = base_state();
  s->tev_stages[0].color_d = 0;
  const ShaderInfo info = build_shader_info(populate(*s));
  // 1520 is viewports 16 + projection 64 + position and texture matrices 960 + normal matrices
  // 480. Triangles have no line members, so tevprev (16) follows directly and the scales (128) end
  // the block at 1664.
  EXPECT_EQ(member_sum(info), 1520u + 16 + 128) << "the fixed members, tevprev and the texture coordinate scales";
  EXPECT_EQ(info.uniform_size, gfx::align_uniform(member_sum(info)));
}

TEST(ShaderInfoTest, TexturesIndirectStagesAndMatricesInUse) {
  auto s = base_state();
  // Stage 0 samples map 2 at coordinate 1. The masks below join these bits with those of the
  // indirect stage.
  add_texture_stage(*s, 0, 1, 2);
  s->num_tex_gens = 2;
  // Post matrix ids advance by 3 from 64, so 64 + 3 * 4 = 76 is slot 4 and sets bit 4.
  s->tex_gens[1].post_matrix = 64 + 3 * 4;
  // Two indirect stages are declared but TEV stage 0 names just stage 1, so stage 0 must leave no
  // bit in ind_stages_used.
  s->num_ind_stages = 2;
  // Coordinate 5 and map 6. The coordinate counts as used although num_tex_gens is 2.
  s->ind_stages[1] = {5, 6, 0, 0};
  s->tev_stages[0].channel = 8;  // normalised bump alpha, no matrix
  s->tev_stages[0].ind_stage = 1;
  ShaderInfo info = build_shader_info(populate(*s));
  EXPECT_EQ(info.samplers_used, (1u << 2) | (1u << 6));
  EXPECT_EQ(info.ind_samplers_used, 1u << 6);
  EXPECT_EQ(info.ind_stages_used, 1u << 1);
  EXPECT_EQ(info.tex_coords_used, (1u << 1) | (1u << 5));
  EXPECT_EQ(info.post_matrices_used, 1u << 4);
  EXPECT_EQ(info.ind_matrices_used, 0u);
  EXPECT_EQ(info.color_channels_used, 0u) << "bump alpha is no lighting channel";

  // A dynamic matrix still needs its entry in the block: bit 1 is set, and any bit here brings in
  // the whole kIndMtx member.
  s->tev_stages[0].ind_matrix = 10;  // dynamic T of matrix 1
  info = build_shader_info(populate(*s));
  EXPECT_EQ(info.ind_matrices_used, 1u << 1);
  // 124 = 64 + 3 * 20 would be slot 20, one past the last. With no bit left in post_matrices_used,
  // the 960 bytes of kPostMtx drop out of the block as well.
  s->tex_gens[1].post_matrix = 124;  // beyond the 20 matrices: identity
  EXPECT_EQ(build_shader_info(populate(*s)).post_matrices_used, 0u);
}

// A map without a coordinate (only a damaged record has one) never shifts a mask by 255: the map
// is sampled at the origin and the shader names no coordinate that does not exist.
TEST(ShaderInfoTest, AMapWithoutACoordinateSetsNoBitOutsideTheMasks) {
  auto s = base_state();
  add_texture_stage(*s, 0, 0, 3);
  // The record is damaged after it is built, so the bad coordinate reaches build_shader_info and
  // the generator directly.
  ShaderConfig c = populate(*s);
  c.tev_stages[0].tex_coord = kNone;
  const ShaderInfo info = build_shader_info(c);
  EXPECT_EQ(info.samplers_used, 1u << 3);
  EXPECT_EQ(info.tex_coords_used, 0u);
  const std::string text = gfx::gx::build_shader_source(c, 0, -1, gfx::gx::PerDrawBlock::kUniform).text;
  EXPECT_EQ(text.find("tex255"), std::string::npos);
  EXPECT_NE(text.find("textureSampleBias(tex3, tex3_samp, vec2f(0.0)"), std::string::npos) << text;
}

// A block with known members at offsets counted by hand.
TEST(UniformBlockTest, MembersHoldTheStateAtTheirOffsets) {
  // The settings below each switch on one optional member or put a recognisable value into one, so
  // a member that is missing or out of place shows up as a wrong number at a fixed offset.
  auto s = base_state();
  TevStage& t = s->tev_stages[0];
  t.color_d = 0;                         // tevprev
  // Colour input 14 reads the konst colour, and selector 14 makes that kcolor2. Just this one of
  // the four konst colours enters the block.
  t.color_a = 14, t.konst_color_sel = 14;  // kcolor2
  t.channel = 6;                         // no lighting channel
  add_texture_stage(*s, 1, 0, 3);
  s->num_tev_stages = 2;
  s->tev_stages[1].channel = 6;
  s->tev_stages[1].color_c = 15;
  s->fog_type = 2;
  // Element 4 * r + c holds 4 * r + c + 1, so each value tells its own place: row 0 starts 1, 2
  // and row 2 starts with 9.
  for (int i = 0; i < 16; ++i) s->proj[i] = static_cast<float>(i + 1);
  s->tev_colors[0][3] = -0.5f;
  s->konst_colors[2][1] = 0.25f;
  s->fog_color[2] = 0.75f, s->fog_a = 3, s->fog_b = 4, s->fog_c = 5;
  // No stage uses coordinate 6, yet its scale is expected below: all eight scales are in the block
  // whatever the shader computes.
  s->tex_coord_scales[6] = {63, 31, 0, 0, 0, 0, 0, 0};
  s->pos_nrm_mtx[9].pos[2][3] = 9.5f;
  s->tex_mtx[0][0][0] = 2.5f;
  // The render size comes from target_viewport and the logical size from efb_viewport. Setting one
  // field of each shows when the two are swapped.
  s->efb_viewport.width = 320, s->target_viewport.height = 960;
  std::array<BoundTexture, kTextureMapCount> bound{};
  BoundTexture& map = bound[3];
  // Width and height are stored less one in 10 bits each: 49 + 1 = 50 in the low bits, 99 + 1 =
  // 100 above them.
  map.image0 = (99u << 10) | 49u;  // 50 x 100
  // The bias is a signed byte from bit 9, in 1/32 steps: 0xF0 is -16, and -16 / 32 = -0.5.
  map.mode0 = (0xF0u << 9);        // LOD bias -16/32
  const ShaderConfig config = populate(*s);
  const ShaderInfo info = build_shader_info(config);
  // 1520 fixed + tevprev 16 + kcolor2 16 + fog 80 + scales 128 + tex3 16 = 1776. The optional
  // members therefore start at 1520, 1536, 1552, 1632 and 1760. A mismatch stops the test, since
  // the offsets below would then mean nothing.
  ASSERT_EQ(member_sum(info), 1776u);
  UniformBuilder builder;
  const std::vector<uint8_t>& b = builder.write(info, *s, bound);
  ASSERT_EQ(b.size(), info.uniform_size);
  // Copies the four bytes out, because a byte vector may not be read through a float pointer.
  auto f = [&](uint32_t offset) {
    float v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
  };
  EXPECT_EQ(f(4), 960.0f) << "render viewport height";
  EXPECT_EQ(f(8), 320.0f) << "logical viewport width";
  EXPECT_EQ(f(16 + 4), 2.0f) << "proj column 0 = row 0";
  EXPECT_EQ(f(16 + 32), -9.0f) << "row 2 negated";
  // Matrices are 48 bytes, and row 2, column 3 is float 2 * 4 + 3 = 11, at byte 44.
  EXPECT_EQ(f(80 + 9 * 48 + 44), 9.5f) << "position matrix 9, row 2, column 3";
  EXPECT_EQ(f(80 + 10 * 48), 2.5f) << "texture matrix 0 follows the position matrices";
  EXPECT_EQ(f(1520 + 12), -0.5f) << "tevprev alpha";
  EXPECT_EQ(f(1536 + 4), 0.25f) << "kcolor2 green";
  EXPECT_EQ(f(1552 + 8), 0.75f) << "fog colour blue";
  EXPECT_EQ(f(1552 + 16), 3.0f);
  EXPECT_EQ(f(1552 + 24), 5.0f);
  EXPECT_EQ(f(1632 + 6 * 16), 64.0f) << "texcoord scale 6: S size + 1";
  EXPECT_EQ(f(1632 + 6 * 16 + 4), 32.0f);
  EXPECT_EQ(f(1760), 50.0f) << "tex3 width from image0";
  EXPECT_EQ(f(1764), 100.0f);
  EXPECT_EQ(f(1768), -0.5f) << "LOD bias";

  // The bound textures are no part of the configuration, so the same info still holds and tex3
  // stays at 1760.
  map.image0 = kImageUnset;
  const std::vector<uint8_t>& unset = builder.write(info, *s, bound);
  float size[2];
  std::memcpy(size, unset.data() + 1760, 8);
  EXPECT_EQ(size[0], 0.0f) << "no image, no size";
  // image0 is still unset, so 12 and 34 can come from these fields alone.
  map.width = 12, map.height = 34;
  std::memcpy(size, builder.write(info, *s, bound).data() + 1760, 8);
  EXPECT_EQ(size[0], 12.0f) << "an explicit size wins";
  EXPECT_EQ(size[1], 34.0f);
}

TEST(UniformBlockTest, LinesAndPointsPutTheLineMembersBeforeTheProjection) {
  auto s = base_state();
  // The low byte is the line width and the next byte the point size, both in sixths: 12 / 6 = 2
  // and 18 / 6 = 3.
  s->line_point_size = (18 << 8) | 12;
  // These are codes, not lengths: 3 stands for 0.25 and 5 for 1.0.
  s->line_tex_offset = 3, s->point_tex_offset = 5;
  // The half aspect applies to lines, which expect 0.5. Points expect 1.0 from the same state.
  s->line_half_aspect = 1;
  // Each primitive takes the mask from its own flag: coordinate 2 gives 1 << 2 for lines,
  // coordinate 4 gives 1 << 4 for points.
  s->tex_coord_scales[2].line_offset = 1, s->tex_coord_scales[4].point_offset = 1;
  // Marks the start of the projection, which the 16 bytes of line members push from 16 to 32.
  s->proj[0] = 7;
  UniformBuilder builder;
  const std::array<BoundTexture, kTextureMapCount> bound{};
  struct Expect {
    uint32_t opcode;
    float width, aspect, offset;
    uint32_t mask;
  };
  for (const Expect& e : {Expect{stream::kDrawLines, 2.0f, 0.5f, 0.25f, 1u << 2}, Expect{stream::kDrawPoints, 3.0f, 1.0f, 1.0f, 1u << 4}}) {
    const ShaderInfo info = build_shader_info(populate(*s, e.opcode));
    const std::vector<uint8_t>& b = builder.write(info, *s, bound);
    float v[4];
    std::memcpy(v, b.data() + 16, 12);
    uint32_t mask;
    // The fourth word is an integer mask, so it is read apart from the three floats before it.
    std::memcpy(&mask, b.data() + 28, 4);
    EXPECT_EQ(v[0], e.width);
    EXPECT_EQ(v[1], e.aspect);
    EXPECT_EQ(v[2], e.offset);
    EXPECT_EQ(mask, e.mask);
    std::memcpy(v, b.data() + 32, 4);
    EXPECT_EQ(v[0], 7.0f) << "proj at 32";
  }
}

// Register values the generator cannot express: a fault bit each, never a stop (the GPU test
// compiles the same states).
TEST(ShaderFallbackTest, EachUnexpressibleValueIsReportedOnce) {
  struct Case {
    const char* name;
    std::function<void(GxState&)> change;
    uint32_t fault;
  };
  using namespace gfx::gx;
  const Case cases[] = {
      {"texgen source none", [](GxState& s) { add_texture_stage(s, 0, 0, 0), s.tex_gens[0].source = 21; }, kFaultTexGenSource},
      {"texgen source 14", [](GxState& s) { add_texture_stage(s, 0, 0, 0), s.tex_gens[0].source = 14; }, kFaultTexGenSource},
      {"position absent", [](GxState& s) { s.vcd[kAttrPosition] = 0; }, kFaultMissingAttribute},
      {"fog type 1", [](GxState& s) { s.fog_type = 1; }, kFaultFogType},
      {"fog type 11", [](GxState& s) { s.fog_type = 11; }, kFaultFogType},
      {"kcSel 10", [](GxState& s) { s.tev_stages[0].color_a = 14, s.tev_stages[0].konst_color_sel = 10; }, kFaultKonstColor},
      {"kaSel 15", [](GxState& s) { s.tev_stages[0].alpha_b = 6, s.tev_stages[0].konst_alpha_sel = 15; }, kFaultKonstAlpha},
      {"indirect scale 9",
       [](GxState& s) {
         add_texture_stage(s, 0, 0, 0);
         s.num_ind_stages = 1, s.ind_stages[0].scale_t = 9, s.tev_stages[0].ind_matrix = 1;
       },
       kFaultIndirectScale},
      {"indirect wrap 7", [](GxState& s) { add_texture_stage(s, 0, 0, 0), s.num_ind_stages = 1, s.tev_stages[0].ind_wrap_t = 7; },
       kFaultIndirectWrap},
      {"alpha compare op 10", [](GxState& s) { s.tev_stages[0].alpha_op = 10; }, kFaultAlphaChannelCompare},
      {"emboss from itself", [](GxState& s) { add_texture_stage(s, 0, 1, 0), s.tex_gens[1] = {2, 4, 60, 125, 0, 1}; },
       kFaultEmbossSource},
      {"post matrix 127", [](GxState& s) { add_texture_stage(s, 0, 0, 0), s.tex_gens[0].post_matrix = 127; }, kFaultPostMatrix},
      {"texture matrix 62", [](GxState& s) { add_texture_stage(s, 0, 0, 0), s.tex_gens[0].matrix = 62; }, kFaultTexMatrix},
      {"binormal without NBT", [](GxState& s) { add_texture_stage(s, 0, 0, 0), s.tex_gens[0].source = 2; }, kFaultBinormalTangent},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps one case's fault out of the next.
    auto s = base_state();
    c.change(*s);
    const ShaderSource src = build_shader_source(populate(*s), 0, -1, PerDrawBlock::kUniform);
    // The whole mask is compared, so a case also fails when its change raises a second fault.
    EXPECT_EQ(src.faults, c.fault) << c.name;
  }
  // The unchanged state reports nothing, which shows that the faults above come from the changes.
  auto plain = base_state();
  EXPECT_EQ(build_shader_source(populate(*plain), 0, -1, PerDrawBlock::kUniform).faults, 0u);
  ShaderWarnings warnings;
  warnings.report(kFaultFogType | kFaultPostMatrix);
  // Reporting the fog fault again must leave the mask as the union of both reports.
  warnings.report(kFaultFogType);
  EXPECT_EQ(warnings.reported(), kFaultFogType | kFaultPostMatrix);
}

TEST(ShaderSourceTest, OptionsAndNormalTargetsChangeTheOutputsAndTheLabel) {
  using namespace gfx::gx;
  auto s = base_state();
  // Gives the vertices a normal, so that the shader has one to pass on to the normal target.
  s->vcd[kAttrNormal] = 1, s->vat[0][kAttrNormal] = {0, 4, 0};
  const ShaderConfig c = populate(*s);
  // rfind from position 0 is a prefix test. WGSL accepts an enable directive only ahead of all
  // declarations.
  EXPECT_EQ(build_shader_source(c, kOptionDualSource, -1, PerDrawBlock::kUniform).text.rfind("enable dual_source_blending;\n", 0), 0u);
  const std::string with_normals = build_shader_source(c, 0, 1, PerDrawBlock::kUniform).text;
  EXPECT_NE(with_normals.find("@location(1) normal: vec4f"), std::string::npos);
  EXPECT_NE(with_normals.find("out.mv_nrm = mv_nrm;"), std::string::npos);
  // The label: XXH3 of the option byte, seeded with that of the normal location (a 32-bit
  // little-endian integer), seeded with that of the whole configuration with seed 0.
  for (const auto& [option, location] : {std::pair<uint8_t, int32_t>{0, -1}, {kOptionDualSource, -1}, {0, 1}}) {
    const uint64_t of_config = XXH3_64bits_withSeed(&c, sizeof c, 0);
    // Written out byte by byte, lowest first, so the expected value does not depend on the host's
    // byte order. Location -1 becomes four 0xFF bytes.
    const uint8_t le[4] = {uint8_t(location), uint8_t(location >> 8), uint8_t(location >> 16), uint8_t(location >> 24)};
    const uint64_t of_location = XXH3_64bits_withSeed(le, sizeof le, of_config);
    char expected[40];
    std::snprintf(expected, sizeof expected, "GX Shader %llx",
                  static_cast<unsigned long long>(XXH3_64bits_withSeed(&option, 1, of_location)));
    // The option is cast because a uint8_t would print as a character.
    EXPECT_EQ(shader_label(c, option, location), expected) << int(option) << ", " << location;
  }
  // The location alone must change the label, since it changes the shader's outputs.
  EXPECT_NE(shader_label(c, 0, 1), shader_label(c, 0, -1));
  EXPECT_NE(build_shader_source(c, 0, -1, PerDrawBlock::kImmediate).text.find("var<immediate> imm"), std::string::npos);
  gfx::RenderTargetLayout layout;
  layout.color_count = 3;
  layout.attachments[0].kind = gfx::kMainColor;
  layout.attachments[2].kind = gfx::kNormals;
  EXPECT_EQ(normal_location(layout), 2);
  // Attachment 2 keeps its kind but now lies beyond color_count, so it no longer counts.
  layout.color_count = 2;
  EXPECT_EQ(normal_location(layout), -1);
}

}  // namespace
}  // namespace corvane::gx
