// Vertex sizes from the vertex descriptor and VAT registers as the game writes them, the size
// cache, and the names GX enumerations print by.
#include "platform/gx/vertex_size.h"

#include <gtest/gtest.h>

#include "platform/gx/gx_enums.h"
#include "platform/gx/registers.h"
#include "platform/gx/testing/gx_fixture.h"

namespace corvane::gx {
namespace {

using testing::GxFixture;

// Vertex descriptor types.
constexpr uint32_t kDirect = 1, kIndex8 = 2, kIndex16 = 3;

TEST(VertexSizeTest, VatRegistersDecodeToVertexSizes) {
  struct Row {
    const char* name;
    uint32_t vcd_lo, vcd_hi, vat_a, vat_b, vat_c;
    uint16_t size;
  };
  const Row rows[] = {
      // Position xyz f32 and colour 0 RGBA8: 12 + 4.
      {"f32 position and RGBA8 colour", kDirect << 9 | kDirect << 13, 0, 1 | 4 << 1 | 1 << 13 | 5 << 14, 0, 0, 16},
      // Matrix index, position xy s16, normal xyz s8, colour 1 RGB565, tex 0 st u16: 1 + 4 + 3 + 2 + 4.
      {"mixed direct formats", 1 | kDirect << 9 | kDirect << 11 | kDirect << 15, kDirect,
       0 | 3 << 1 | 1 << 10 | 0 << 17 | 0 << 18 | 1 << 21 | 2 << 22, 0, 0, 14},
      {"NBT3 normal through an 8-bit index", kIndex8 << 11, 0, 1 << 9 | 1u << 31, 0, 0, 3},
      {"NBT3 normal through a 16-bit index", kIndex16 << 11, 0, 1 << 9 | 1u << 31, 0, 0, 6},
      {"NBT normal direct f32: nine components", kDirect << 11, 0, 1 << 9 | 4 << 10, 0, 0, 36},
      {"indexed attributes", kIndex16 << 9 | kIndex8 << 13, kIndex16 << 14, 0, 0, 0, 5},
      // Texture coordinates 1 (s u8), 4 (st f32, type in VAT B, fraction in VAT C) and 7 (st s16).
      {"texture coordinates of VAT B and C", 0, kDirect << 2 | kDirect << 8 | kDirect << 14, 0,
       0 << 0 | 0 << 1 | 1u << 27 | 4u << 28, 1u << 23 | 3u << 24, 1 + 8 + 4},
      {"no attributes", 0, 0, 0, 0, 0, 0},
      // Types the renderer cannot read still have their size: 4 bytes a component, 4 a colour.
      {"position XYZ type 5", kDirect << 9, 0, 1 | 5 << 1, 0, 0, 12},
      {"texture 0 ST type 7", 0, kDirect, 1 << 21 | 7 << 22, 0, 0, 8},
      {"colour format 6", kDirect << 9 | kDirect << 13, 0, 1 | 4 << 1 | 6 << 14, 0, 0, 16},
      // The three-index bit without NBT leaves a plain normal: three s8 direct, one 8-bit index.
      {"normal with only the three-index bit, direct", kDirect << 11, 0, 1 << 10 | 1u << 31, 0, 0, 3},
      {"normal with only the three-index bit, 8-bit index", kIndex8 << 11, 0, 1u << 31, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GxFixture f;
    load_cp_reg(*f.gx, 0x50, r.vcd_lo);
    load_cp_reg(*f.gx, 0x60, r.vcd_hi);
    load_cp_reg(*f.gx, 0x76, r.vat_a);
    load_cp_reg(*f.gx, 0x86, r.vat_b);
    load_cp_reg(*f.gx, 0x96, r.vat_c);
    EXPECT_EQ(f.state().vertex_size_vat, kNoVat);
    EXPECT_EQ(cached_vertex_size(f.state(), 6), r.size);
    EXPECT_EQ(f.state().vertex_size_vat, 6u);
  }
}

TEST(VertexSizeTest, OnlyTypesTheRendererCannotReadMakeAFormatUndecodable) {
  GxFixture f;
  load_cp_reg(*f.gx, 0x50, kDirect << 9 | kIndex8 << 13);
  load_cp_reg(*f.gx, 0x70, 1 | 4 << 1 | 7 << 14);  // an indexed colour of format 7 is only an index
  EXPECT_EQ(undecodable_attribute(f.state(), 0), -1);
  load_cp_reg(*f.gx, 0x70, 1 | 6 << 1);
  EXPECT_EQ(undecodable_attribute(f.state(), 0), static_cast<int32_t>(kAttrPosition));
  EXPECT_EQ(cached_vertex_size(f.state(), 0), 12 + 1);
}

TEST(VertexSizeTest, TheCacheIsResetByEveryFormatRegister) {
  GxFixture f;
  load_cp_reg(*f.gx, 0x50, kDirect << 9);
  load_cp_reg(*f.gx, 0x70, 1 | 4 << 1);
  EXPECT_EQ(cached_vertex_size(f.state(), 0), 12);
  const std::pair<uint8_t, uint32_t> writes[] = {{0x50, 1 | kDirect << 9}, {0x60, 0}, {0x70, 4 << 1}, {0x80, 0}, {0x90, 0}};
  for (auto [reg, value] : writes) {
    SCOPED_TRACE(int(reg));
    cached_vertex_size(f.state(), 0);
    load_cp_reg(*f.gx, reg, value);
    EXPECT_EQ(f.state().vertex_size_vat, kNoVat);
  }
  EXPECT_EQ(cached_vertex_size(f.state(), 0), 9);  // a matrix index and an xy f32 position
  // Another VAT is computed afresh.
  EXPECT_EQ(cached_vertex_size(f.state(), 1), 3);  // its position is two u8
  EXPECT_EQ(f.state().vertex_size_vat, 1u);
}

TEST(VertexSizeTest, EnumerationNames) {
  EXPECT_EQ(comp_type_name(5), "GX_RGBA8");
  EXPECT_EQ(comp_type_name(9), "GXCompType(9)");
  EXPECT_EQ(attr_type_name(3), "GX_INDEX16");
  EXPECT_EQ(attr_type_name(4), "GXAttrType(4)");
  EXPECT_EQ(comp_cnt_name(2), "GX_NRM_NBT3");
  EXPECT_EQ(comp_cnt_name(1), "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST");
  EXPECT_EQ(attr_name(9), "GX_VA_POS");
  EXPECT_EQ(attr_name(20), "GX_VA_TEX7");
  EXPECT_EQ(attr_name(25), "GX_VA_NBT");
  EXPECT_EQ(attr_name(255), "GX_VA_NULL");
  EXPECT_EQ(attr_name(26), "GXAttr(26)");
  EXPECT_EQ(channel_name(8), "GX_ALPHA_BUMPN");
  EXPECT_EQ(channel_name(255), "GX_COLOR_NULL");
  EXPECT_EQ(channel_name(9), "GXChannelID(9)");
}

TEST(VertexSizeTest, ComponentFunctions) {
  EXPECT_EQ(comp_type_size(kAttrPosNrmMtxIdx, 7), 1);
  EXPECT_EQ(comp_type_size(kAttrColor1, 1), 3);
  EXPECT_EQ(comp_type_size(kAttrTex0, 3), 2);
  EXPECT_EQ(comp_type_size(kAttrPosition, 5), 0);
  EXPECT_EQ(comp_cnt_count(kAttrNormal, 2), 9);
  EXPECT_EQ(comp_cnt_count(kAttrTex0 + 7, 0), 1);
  EXPECT_EQ(comp_cnt_count(kAttrColor0, 1), 1);
  EXPECT_EQ(channel_index(3), 1);
  EXPECT_EQ(channel_index(4), 0);
}

TEST(VertexSizeDeathTest, BadCountsAndChannelsAreOurBugs) {
  EXPECT_DEATH(comp_cnt_count(kAttrPosition, 2), "comp_cnt_count: Unsupported attr/cnt GX_VA_POS GX_NRM_NBT3");
  EXPECT_DEATH(comp_cnt_count(kAttrPosMtxArray, 0), "comp_cnt_count: Unsupported attr/cnt GX_POS_MTX_ARRAY");
  EXPECT_DEATH(channel_index(6), "unimplemented color channel GX_COLOR_ZERO");
}

}  // namespace
}  // namespace corvane::gx
