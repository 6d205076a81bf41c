// The pipeline configuration as a byte format: normalisation gives identical bytes and hashes,
// padding never carries the GX state's bytes, the fixed-function tail follows the primitive and
// cull mode, attribute offsets and strides, and the default record's stable hash.
#include "platform/gx/pipeline_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "platform/gx/stream_format.h"
#include "platform/gx/testing/corpus.h"

namespace corvane::gx {
namespace {

using testing::base_state;

// Uses vertex attribute table 0, so the tests set up their formats in s.vat[0].
PipelineConfig populate(const GxState& s, uint32_t opcode = stream::kDrawTriangles) {
  PipelineConfig c;
  populate_pipeline_config(c, s, opcode, 0);
  return c;
}

// Compares padding as well as fields, which a field-by-field comparison would miss.
bool same_bytes(const PipelineConfig& a, const PipelineConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each case alters one piece of state that normalisation should drop, and expects the record to
// stay the same to the last byte.
TEST(PipelineConfigTest, StateThePipelineIgnoresGivesIdenticalBytesAndHashes) {
  struct Case {
    const char* name;
    std::function<void(GxState&)> change;
  };
  const Case cases[] = {
      {"lighting parameters of an unlit channel", [](GxState& s) { s.channels[0] = {1, 1, 2, 0, 0}; }},
      {"alpha test references and operation while both pass", [](GxState& s) { s.alpha_compare = {7, 12, 2, 7, 200}; }},
      {"texgens beyond the count", [](GxState& s) { s.tex_gens[5] = {0, 3, 12, 70, 1, 2}; }},
      {"TEV stages beyond the count", [](GxState& s) { s.tev_stages[4].color_a = 3, s.tev_stages[4].ind_matrix = 2; }},
      {"indirect stages beyond the count", [](GxState& s) { s.ind_stages[1] = {3, 4, 5, 6}; }},
      {"alpha writes without destination alpha", [](GxState& s) { s.alpha_update = 0; }},
      {"constant alpha without destination alpha", [](GxState& s) { s.dst_alpha = 77; }},
      {"blend factors 6 and 7 without destination alpha", [](GxState& s) { s.blend_src = 6, s.blend_dst = 7; }},
      {"cull mode of a point draw", [](GxState& s) { s.cull_mode = 1; }},
  };
  // The reference already holds the folded blend factors. The case that sets 6 and 7 can then
  // match it only if population turns them into 1 and 0.
  auto reference_state = base_state();
  reference_state->blend_src = 1, reference_state->blend_dst = 0;  // what 6 and 7 become
  for (const Case& c : cases) {
    // A fresh state for each case keeps the changes from piling up, so a failure points to the one
    // case named in the message.
    auto changed = base_state();
    changed->blend_src = 1, changed->blend_dst = 0;
    c.change(*changed);
    // The opcode is picked from the case name: a name containing "point" is drawn as points, all
    // others as triangles. Renaming the cull case would break it, since triangles keep cull mode
    // 1. Both records use the same opcode, so only the state differs.
    const uint32_t opcode = std::string(c.name).find("point") != std::string::npos ? stream::kDrawPoints : stream::kDrawTriangles;
    const PipelineConfig a = populate(*reference_state, opcode), b = populate(*changed, opcode);
    EXPECT_TRUE(same_bytes(a, b)) << c.name;
    EXPECT_EQ(hash_pipeline_config(a), hash_pipeline_config(b)) << c.name;
  }
  // The same changes matter where the pipeline depends on them.
  auto lit = base_state();
  lit->channels[0] = {1, 1, 2, 0, 1};
  EXPECT_NE(hash_pipeline_config(populate(*lit)), hash_pipeline_config(populate(*reference_state)));
  auto with_alpha = base_state();
  // Pixel format 1 has destination alpha, so the alpha write, the constant 77 and the original
  // blend factors should all reach the record.
  with_alpha->pixel_format = 1, with_alpha->dst_alpha = 77;
  const PipelineConfig alpha = populate(*with_alpha);
  EXPECT_EQ(alpha.alpha_update, 1);
  EXPECT_EQ(alpha.dst_alpha, 77u);
  EXPECT_EQ(alpha.blend_src_factor, 4u) << "factors kept with destination alpha";
}

TEST(PipelineConfigTest, PaddingNeverCarriesTheStateBytes) {
  // Two states over memory full of 0xAB and of zeros: their records' padding differs.
  alignas(GxState) static unsigned char dirty_bytes[sizeof(GxState)], clean_bytes[sizeof(GxState)];
  std::memset(dirty_bytes, 0xAB, sizeof dirty_bytes);
  std::memset(clean_bytes, 0, sizeof clean_bytes);
  // Placement new builds each state inside its prepared buffer, so both hold the same field values
  // whatever bytes were there before.
  GxState* states[2] = {new (dirty_bytes) GxState(), new (clean_bytes) GxState()};
  for (GxState* s : states) {
    // A direct position in three floats gives the draw a vertex. Together with the TEV stages, the
    // texgens and the lit channel set below, it sends data through all three copy() overloads.
    s->vcd[kAttrPosition] = 1, s->vat[0][kAttrPosition] = {1, 4, 0};
    s->num_tev_stages = 3, s->num_tex_gens = 2;
    s->channels[1].lighting = 1;
  }
  // Holds only if every copy leaves the destination's padding alone; one struct assignment in
  // population could break it.
  EXPECT_TRUE(same_bytes(populate(*states[0]), populate(*states[1])));
  // The buffers are static byte arrays, so nothing else would run the destructors of the objects
  // placed in them.
  for (GxState* s : states) s->~GxState();
}

TEST(PipelineConfigTest, LinesAndPointsNeverCullAndFrontCullingTakesTheBackFaceBias) {
  auto s = base_state();
  // Five distinct values show which entry was taken: front pair 10 and 11, back pair 12 and 13,
  // shared clamp 14.
  for (uint32_t i = 0; i < 5; ++i) s->depth_bias[i] = 10.0f + i;
  for (uint32_t cull = 0; cull <= 3; ++cull) {
    s->cull_mode = cull;
    const PipelineConfig tri = populate(*s);
    EXPECT_EQ(tri.cull_mode, cull);
    // Only mode 1, which culls front faces, moves to the back pair. Mode 3 culls both and still
    // takes the front one.
    const bool back_pair = cull == 1;
    EXPECT_EQ(tri.depth_bias_constant, back_pair ? 12.0f : 10.0f) << cull;
    EXPECT_EQ(tri.depth_bias_slope, back_pair ? 13.0f : 11.0f) << cull;
    EXPECT_EQ(tri.depth_bias_clamp, 14.0f);
    // Runs for every cull mode. With mode 1 it also shows that the bias follows the normalised
    // mode 0: reading the register would give 12 instead of 10.
    for (uint32_t op : {stream::kDrawLines, stream::kDrawLineStrip, stream::kDrawPoints}) {
      const PipelineConfig c = populate(*s, op);
      EXPECT_EQ(c.cull_mode, 0u) << std::hex << op;
      EXPECT_EQ(c.depth_bias_constant, 10.0f) << "no culling: the front pair";
    }
  }
  EXPECT_EQ(populate(*s, stream::kDrawLines).shader.primitive(), kLines);
  EXPECT_EQ(populate(*s, stream::kDrawLineStrip).shader.primitive(), kLineStrip);
  EXPECT_EQ(populate(*s, stream::kDrawPoints).shader.primitive(), kPoints);
  // Quads have no class of their own and share the triangle one.
  EXPECT_EQ(populate(*s, stream::kDrawQuads).shader.primitive(), kTriangles);
}

TEST(PipelineConfigTest, AttributesPackInOrderWithTheirSizes) {
  auto s = base_state();
  // The formats below are chosen so that each attribute has a size that is easy to tell apart in
  // the running offset. Position and colour 0 get no descriptor here and rely on the one in
  // base_state().
  s->vcd[kAttrPosNrmMtxIdx] = 1;                                        // 1 byte
  s->vat[0][kAttrPosition] = {1, 3, 5};                                 // s16 xyz: 6 bytes
  s->vcd[kAttrNormal] = 2, s->vat[0][kAttrNormal] = {2, 1, 6};          // NBT3, 8-bit indices: 3 bytes
  s->arrays[kAttrNormal].stride = 9, s->arrays[kAttrNormal].little_endian = 0;
  s->vat[0][kAttrColor0] = {1, 0, 0};                                   // RGB565: 2 bytes
  s->vcd[kAttrTex0 + 2] = 3, s->vat[0][kAttrTex0 + 2] = {0, 4, 0};      // 16-bit index: 2 bytes
  // The offsets add up as 0 + 1 = 1, + 6 = 7, + 3 = 10, + 2 = 12, and the last index ends the
  // vertex at 14. Absent attributes in between add nothing.
  const ShaderConfig c = populate(*s).shader;
  EXPECT_EQ(c.attributes[kAttrPosNrmMtxIdx].offset, 0);
  EXPECT_EQ(c.attributes[kAttrPosition].offset, 1);
  EXPECT_EQ(c.attributes[kAttrPosition].frac, 5);
  const AttributeEntry& n = c.attributes[kAttrNormal];
  EXPECT_EQ(n.offset, 7);
  // Count code 2 still means nine scalars, as three vectors of three; nbt3 records that each
  // vector has its own index.
  EXPECT_EQ(n.component_count, 9);
  EXPECT_EQ(n.nbt3, 1);
  EXPECT_EQ(n.array_stride, 9);
  EXPECT_EQ(n.little_endian, 0);
  EXPECT_EQ(c.attributes[kAttrColor0].offset, 10);
  EXPECT_EQ(c.attributes[kAttrColor0].array_stride, 0) << "direct attributes carry no array";
  EXPECT_EQ(c.attributes[kAttrTex0 + 2].offset, 12);
  EXPECT_EQ(c.attributes[kAttrTex0 + 2].little_endian, 1) << "the array's default order";
  EXPECT_EQ(c.vertex_stride, 14);
  // Widening the three normal indices from 1 to 2 bytes adds 3, taking the stride from 14 to 17.
  s->vcd[kAttrNormal] = 3;
  EXPECT_EQ(populate(*s).shader.vertex_stride, 17) << "16-bit NBT3 indices take 6 bytes";
  const AttributeEntry empty = c.attributes[kAttrTex0 + 7];
  // Type 0, count and component type 0xFF, little_endian 1 and the rest zero: the exact form
  // validation demands of an absent attribute.
  const uint8_t expected[8] = {0, 0xFF, 0xFF, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(&empty, expected, 8), 0);
}

TEST(PipelineConfigTest, DefaultRecordIsStable) {
  const PipelineConfig c;
  EXPECT_EQ(c.version, kPipelineConfigVersion);
  EXPECT_EQ(c.reserved_one, 1u);
  // Zero marks a record that was never populated, because population stores at least 1.
  EXPECT_EQ(c.shader.tev_stage_count, 0u);
  // The last element of each table is checked, which shows that the default loops reach the end.
  EXPECT_EQ(c.shader.tev_stages[15].color_a, 15u);
  EXPECT_EQ(c.shader.tev_stages[15].tex_map, kNone);
  EXPECT_EQ(c.shader.channels[3].attenuation_fn, 2u);
  EXPECT_EQ(c.shader.tex_gens[7].post_matrix, kIdentityPostMatrix);
  EXPECT_EQ(c.shader.alpha_compare.comp1, kCompareAlways);
  EXPECT_EQ(c.shader.tev_swap_table[2].b, 2u);
  // The record is persisted and keys the pipeline cache: its hash must not move between builds.
  EXPECT_EQ(hash_pipeline_config(c), 0x71b697c23efdfe7full) << std::hex << hash_pipeline_config(c);
  // The constructor and reset() must agree whatever the memory held before. Filling the record
  // with 0x5A makes any byte that reset() leaves untouched, padding included, show up in the
  // comparison.
  PipelineConfig reset_over_garbage;
  std::memset(static_cast<void*>(&reset_over_garbage), 0x5A, sizeof reset_over_garbage);
  reset(reset_over_garbage);
  EXPECT_TRUE(same_bytes(c, reset_over_garbage));
}

}  // namespace
}  // namespace corvane::gx
