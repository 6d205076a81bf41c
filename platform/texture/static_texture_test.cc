// Static textures without a device: the uploads a chain queues level by level (rows, extents,
// the size warning) and the sampler a map's mode words ask for.
#include "platform/texture/static_texture.h"

#include <gtest/gtest.h>

#include "platform/gfx/test_support.h"
#include "platform/texture/formats.h"

namespace corvane::gfx {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(StaticTexture, UploadsEveryLevelInBlockRows) {
  testing::fake_scene();
  {
    testing::Frame frame;
    const Bytes linear(8 * 2 * 4 + 4 * 1 * 4, 7);
    TextureRef t = new_static_texture_2d(8, 2, 2, gx::GX_TF_RGBA8_PC, {linear.data(), linear.size()}, false, "Linear");
    ASSERT_TRUE(t);
    ASSERT_EQ(frame.packet.uploads.size(), 2u);
    EXPECT_EQ(frame.packet.uploads[0].row_bytes, 32u);
    EXPECT_EQ(frame.packet.uploads[0].rows, 2u);
    EXPECT_EQ(frame.packet.uploads[1].row_bytes, 16u);
    EXPECT_EQ(frame.packet.uploads[1].rows, 1u);
    EXPECT_EQ(frame.packet.uploads[1].mip_level, 1u);
    EXPECT_FALSE(testing::logged("bytes, but given"));

    const Bytes more(80, 1);
    new_static_texture_2d(4, 4, 1, gx::GX_TF_RGBA8_PC, {more.data(), more.size()}, false, "Over");
    EXPECT_TRUE(testing::logged("new_static_texture_2d[Over]: texture used 64 bytes, but given 80 bytes"));
  }
  {
    gpu::context().bc_compression = true;
    testing::Frame frame;
    const Bytes blocks(32 + 8 + 8 + 8, 0);
    TextureRef t = new_static_texture_2d(8, 8, 4, gx::GX_TF_BC1_PC, {blocks.data(), blocks.size()}, false, "BC1");
    gpu::context().bc_compression = false;
    ASSERT_EQ(t->format, kBC1RGBAUnorm);
    ASSERT_EQ(frame.packet.uploads.size(), 4u);
    EXPECT_EQ(frame.packet.uploads[0].row_bytes, 16u);  // 2 blocks of 8 bytes
    EXPECT_EQ(frame.packet.uploads[0].rows, 2u);
    for (int level = 2; level < 4; ++level) {
      EXPECT_EQ(frame.packet.uploads[level].size.width, 4u) << "a whole block although the level is smaller";
      EXPECT_EQ(frame.packet.uploads[level].size.height, 4u);
    }
  }
  {
    testing::Frame frame;
    // A 16-entry RGB5A3 palette becomes a 16x1 RGBA8 texture.
    const Bytes entries(32, 0xFF);
    TextureRef p = new_static_texture_2d(16, 5, 3, gx::GX_TF_RGB5A3, {entries.data(), entries.size()}, true, "TLUT");
    EXPECT_EQ(p->width, 16u);
    EXPECT_EQ(p->height, 1u);
    EXPECT_EQ(p->mip_levels, 1u);
    EXPECT_EQ(p->format, kRGBA8Unorm);
    // Game sizes past what a device makes create nothing.
    EXPECT_FALSE(new_static_texture_2d(9000, 4, 1, gx::GX_TF_I8, {entries.data(), kUnstatedSize}, false, "Huge"));
  }
}

// The view a static texture asks for: the linear one- and two-channel formats sample like
// their RGBA8 expansion through a component swizzle where the device has the feature; without
// it (this machine's Dawn) they are RGBA8 textures with a plain view, as before.
TEST(StaticTexture, TheLinearFormatsGetASwizzledViewWhereTheDeviceSwizzles) {
  constexpr uint32_t R = WGPUComponentSwizzle_R, G = WGPUComponentSwizzle_G;
  struct Row {
    uint32_t gx_format;
    bool device_swizzles, render_target;
    bool swizzled;
    WGPUTextureComponentSwizzle swizzle;
  };
  const Row rows[] = {
      {gx::GX_TF_R8_PC, true, false, true, {R, R, R, R}},
      {gx::GX_TF_RG8_PC, true, false, true, {R, R, R, G}},
      {gx::GX_TF_R8_PC, false, false, false, {}},
      {gx::GX_TF_RG8_PC, false, false, false, {}},
      {gx::GX_TF_RGBA8_PC, true, false, false, {}},
      {gx::GX_TF_I8, true, false, false, {}},
      {gx::GX_TF_R8_PC, true, true, false, {}},  // render targets are written, never swizzled
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.gx_format << std::dec << " swizzles " << r.device_swizzles);
    StaticViewDescription d;
    describe_static_view(d, kR8Unorm, r.gx_format, 3, r.render_target, r.device_swizzles);
    EXPECT_EQ(d.swizzled, r.swizzled);
    EXPECT_EQ(d.view.mipLevelCount, r.render_target ? WGPU_LIMIT_U32_UNDEFINED : 3u);
    EXPECT_EQ(d.view.arrayLayerCount, WGPU_LIMIT_U32_UNDEFINED);
    if (!r.swizzled) {
      EXPECT_EQ(d.view.nextInChain, nullptr);
      continue;
    }
    ASSERT_EQ(d.view.nextInChain, &d.swizzle.chain);
    EXPECT_EQ(d.swizzle.chain.sType, uint32_t{WGPUSType_TextureComponentSwizzleDescriptor});
    EXPECT_EQ(d.swizzle.swizzle.r, r.swizzle.r);
    EXPECT_EQ(d.swizzle.swizzle.g, r.swizzle.g);
    EXPECT_EQ(d.swizzle.swizzle.b, r.swizzle.b);
    EXPECT_EQ(d.swizzle.swizzle.a, r.swizzle.a);
  }
  // Without the feature the formats keep their RGBA8 expansion, which needs no swizzle.
  gpu::context().component_swizzle = false;
  EXPECT_EQ(webgpu_format_for(gx::GX_TF_R8_PC), kRGBA8Unorm);
  gpu::context().component_swizzle = true;
  EXPECT_EQ(webgpu_format_for(gx::GX_TF_RG8_PC), kRG8Unorm);
  gpu::context().component_swizzle = false;
}

// Mode word 0: wrap S bits 0-1, wrap T 2-3, mag bit 4, min 5-7, anisotropy 19-20.
uint32_t mode0(uint32_t wrap_s, uint32_t wrap_t, bool mag_linear, uint32_t min, uint32_t aniso) {
  return wrap_s | wrap_t << 2 | uint32_t{mag_linear} << 4 | min << 5 | aniso << 19;
}

TEST(Sampler, FiltersFromTheMinificationField) {
  struct Row {
    uint32_t field, min_filter, mipmap_filter;
  };
  // Bit 2 selects linear minification and bits 0-1 the mipmaps, rows 2 and 5 included.
  const Row rows[] = {{0, WGPUFilterMode_Nearest, 0},
                      {1, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest},
                      {2, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear},
                      {3, WGPUFilterMode_Nearest, 0},
                      {4, WGPUFilterMode_Linear, 0},
                      {5, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
                      {6, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
                      {7, WGPUFilterMode_Nearest, 0}};
  for (const Row& r : rows) {
    const WGPUSamplerDescriptor d = make_sampler(nullptr, mode0(1, 2, false, r.field, 0), 0x4020);
    EXPECT_EQ(d.minFilter, r.min_filter) << r.field;
    EXPECT_EQ(d.mipmapFilter, r.mipmap_filter) << r.field;
    EXPECT_EQ(d.addressModeU, WGPUAddressMode_Repeat);
    EXPECT_EQ(d.addressModeV, 3u) << "mirror repeat";
    if (r.mipmap_filter == 0) {
      EXPECT_EQ(d.lodMinClamp, 0.0f) << "no mipmaps: LOD 0 whatever the LOD fields hold";
      EXPECT_EQ(d.lodMaxClamp, 0.0f);
    } else {
      EXPECT_EQ(d.lodMinClamp, 2.0f);
      EXPECT_EQ(d.lodMaxClamp, 4.0f);
    }
  }
}

TEST(Sampler, AnisotropyLodAndGameValuesTheDeviceRejects) {
  gpu::context().surface_setup.max_anisotropy = 16;
  WGPUSamplerDescriptor d = make_sampler(nullptr, mode0(0, 0, false, 6, 2), 0x0800);
  EXPECT_EQ(d.maxAnisotropy, 16);
  EXPECT_EQ(d.magFilter, WGPUFilterMode_Linear) << "anisotropy needs every filter linear";
  EXPECT_EQ(make_sampler(nullptr, mode0(0, 0, false, 6, 1), 0).maxAnisotropy, 8);
  TextureRefData custom;
  custom.custom_mips = true;
  EXPECT_EQ(make_sampler(&custom, mode0(0, 0, false, 6, 2), 0).maxAnisotropy, 1);
  TextureRefData replacement;
  replacement.replacement = true;
  d = make_sampler(&replacement, mode0(0, 0, false, 0, 0), 0);
  EXPECT_EQ(d.mipmapFilter, WGPUMipmapFilterMode_Nearest);
  EXPECT_EQ(d.lodMaxClamp, 1000.0f);
  // A maximum LOD below the minimum is raised to it; wrap mode 3 samples as clamp to edge.
  d = make_sampler(nullptr, mode0(3, 3, true, 1, 0), 0x0230);
  EXPECT_EQ(d.lodMinClamp, 3.0f);
  EXPECT_EQ(d.lodMaxClamp, 3.0f);
  EXPECT_EQ(d.addressModeU, WGPUAddressMode_ClampToEdge);
  EXPECT_EQ(d.addressModeV, WGPUAddressMode_ClampToEdge);
  EXPECT_EQ(d.addressModeW, WGPUAddressMode_Repeat);
}

}  // namespace
}  // namespace corvane::gfx
