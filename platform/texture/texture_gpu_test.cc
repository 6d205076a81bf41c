// Textures on Dawn over lavapipe: every format uploaded and read back against the CPU decode,
// EFB copies converted on the GPU (intensity, 4-bit intensity, depth), and colour-indexed EFB
// copies turned into colours through a palette by the per-draw binding. Expected values come
// from the format rules: intensity = 0.257 R + 0.504 G + 0.098 B + 16/255, 4-bit values k/15,
// the GX depth 24 bits of 1 - depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/gfx/frame.h"
#include "platform/window/efb.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/gfx/shared.h"
#include "platform/gfx/test_support.h"
#include "platform/gfx/testing/renderer.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/texture/conversion_pass.h"
#include "platform/texture/decode.h"
#include "platform/texture/depth_peek.h"
#include "platform/texture/efb_copy.h"
#include "platform/texture/static_texture.h"
#include "platform/texture/subsystem.h"
#include "platform/texture/testing/sample_texels.h"
#include "platform/texture/texture_binding.h"
#include "platform/worker/render_worker.h"
#include "portable/byte_order.h"
#include "tools/texenc/texenc.h"

namespace corvane::gfx {
namespace {

constexpr uint32_t kSize = 64;
using Bytes = std::vector<uint8_t>;

using testing::submit_only;

void end_frame_and_wait() {
  finish();
  end_frame(&submit_only);
  render_worker::wait_idle();
}

class TextureGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ok_ = testing::start_renderer(kSize, kSize, &texture::install);
  }
  static void TearDownTestSuite() { testing::stop_renderer(ok_); }
  void SetUp() override {
    ASSERT_TRUE(ok_) << gpu::test_support::kStartFailed;
    gx_frame_state() = GxFrameState{};
  }
  static bool ok_;
};
bool TextureGpuTest::ok_ = false;

TEST_F(TextureGpuTest, EveryFormatUploadsAsTheCpuDecodes) {
  struct Case {
    uint32_t format, width, height, levels;
  };
  const Case cases[] = {{gx::GX_TF_I4, 16, 8, 2},      {gx::GX_TF_I8, 9, 6, 2},     {gx::GX_TF_IA4, 8, 8, 2},
                        {gx::GX_TF_IA8, 6, 6, 2},      {gx::GX_TF_RGB565, 8, 5, 2}, {gx::GX_TF_RGB5A3, 12, 4, 2},
                        {gx::GX_TF_RGBA8, 5, 7, 2},    {gx::GX_TF_CI4, 16, 8, 2},   {gx::GX_TF_CI8, 8, 4, 2},
                        {gx::GX_TF_CI14X2, 4, 8, 2},   {gx::GX_TF_CMPR, 16, 16, 2}, {gx::GX_TF_R8_PC, 7, 3, 2},
                        {gx::GX_TF_RG8_PC, 7, 3, 2},   {gx::GX_TF_RGBA8_PC, 7, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", gx::GXTexFmt(c.format)));
    Bytes pixels(chain_texels(c.width, c.height, c.levels) * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + c.format);
    const Bytes gx_bytes = zarn::texenc::encode(c.format, c.width, c.height, c.levels, pixels);
    ASSERT_FALSE(gx_bytes.empty());
    ASSERT_TRUE(begin_frame());
    const TextureRef t = new_static_texture_2d(c.width, c.height, c.levels, c.format,
                                               {gx_bytes.data(), gx_bytes.size()}, false, "Test Texture");
    end_frame_and_wait();
    ASSERT_TRUE(t && t->texture);
    const ConvertedTexture cpu = convert_texture(c.format, c.width, c.height, c.levels, gx_bytes);
    const uint32_t texel = format_block_info(t->format).bytes;
    const Bytes& expected = cpu.data.empty() ? gx_bytes : cpu.data;
    size_t offset = 0;
    for (uint32_t level = 0; level < c.levels; ++level) {
      const uint32_t lw = std::max(1u, c.width >> level), lh = std::max(1u, c.height >> level);
      const Bytes got = testing::sample_texels(t, level);
      ASSERT_EQ(got.size(), size_t{lw} * lh * texel);
      EXPECT_EQ(got, Bytes(expected.begin() + offset, expected.begin() + offset + got.size())) << "level " << level;
      offset += got.size();
    }
  }
}

TEST_F(TextureGpuTest, Bc1BlocksUploadAsTheyAreWhereTheDeviceHasBc) {
  if (!gpu::context().bc_compression) GTEST_SKIP() << "no TextureCompressionBC on this device";
  // Texels of each block use only its endpoints and, in three-colour blocks, transparency:
  // their values do not depend on how the device interpolates.
  Bytes pixels(8 * 8 * 4);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t* p = &pixels[(y * 8 + x) * 4];
      const bool block_a = x < 4;
      const bool first = (x + y) % 2 == 0;
      if (block_a) std::memcpy(p, first ? "\xFF\x00\x00\xFF" : "\x00\x00\xFF\xFF", 4);
      else if (y == 0 && x == 4) std::memcpy(p, "\x00\x00\x00\x00", 4);
      else std::memcpy(p, first ? "\xFF\xFF\xFF\xFF" : "\x00\xFF\x00\xFF", 4);
    }
  const Bytes blocks = zarn::texenc::encode(gx::GX_TF_BC1_PC, 8, 8, 1, pixels);
  ASSERT_TRUE(begin_frame());
  const TextureRef t = new_static_texture_2d(8, 8, 1, gx::GX_TF_BC1_PC, {blocks.data(), blocks.size()}, false, "BC1");
  end_frame_and_wait();
  ASSERT_EQ(t->format, kBC1RGBAUnorm);
  EXPECT_EQ(testing::sample_texels(t), pixels);
}

struct CopyFixture {
  gx::CopyTables copies;
  gx::TextureCache cache;
  gx::CopyRequest request(uint32_t format, uint64_t handle = 0x1000) const {
    gx::CopyRequest r;
    r.handle = handle;
    r.source[2] = r.source[3] = kSize;
    r.dst_width = r.dst_height = kSize;
    r.format = format;
    r.pixel_format = 0;
    return r;
  }
  TextureRef target(uint32_t format, uint64_t handle = 0x1000) {
    return copies.targets[{handle, kSize, kSize, format}].texture;
  }
};

// One frame whose EFB is cleared to `color` and depth `depth`, copied with `format`.
Bytes copy_of(CopyFixture& f, uint32_t format, std::array<float, 4> color, uint32_t clear_z) {
  GxFrameState& gx = gx_frame_state();
  std::copy(color.begin(), color.end(), gx.copy_clear_color);
  gx.copy_clear_z = clear_z;
  EXPECT_TRUE(begin_frame());
  gx::get_copy_target(f.copies, f.cache, f.request(format));
  end_frame_and_wait();
  const TextureRef t = f.target(format);
  EXPECT_TRUE(t && t->texture);
  return t ? testing::sample_texels(t) : Bytes();
}

TEST_F(TextureGpuTest, EfbCopiesConvertIntensityAndDepth) {
  CopyFixture f;
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_TF_I8, {1, 1, 1, 1}, 0xFFFFFF), {235, 235, 235, 235}));
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_TF_I8, {0, 0, 0, 1}, 0xFFFFFF), {16, 16, 16, 16}));
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_TF_I4, {1, 1, 1, 1}, 0xFFFFFF), {238, 238, 238, 238}));  // 14/15
  if (!gpu::context().core_features) GTEST_SKIP() << "no depth conversions without CoreFeaturesAndLimits";
  // Depth buffer 1.0 is GX depth 0; depth buffer 0.0 is GX depth 0xFFFFFF.
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_TF_Z16, {0, 0, 0, 1}, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_TF_Z16, {0, 0, 0, 1}, 0xFFFFFF), {255, 255, 255, 255}));
  // The formats that had no conversion: high, middle and low bytes of z = 0x123456.
  const uint32_t z = 0x123456;
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_TF_Z24X8, {0, 0, 0, 1}, z), {0x12, 0x34, 0x56, 255}));
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_CTF_Z8M, {0, 0, 0, 1}, z), {0x34, 0x34, 0x34, 0x34}));
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_CTF_Z16L, {0, 0, 0, 1}, z), {0x34, 0x34, 0x34, 0x56}));
  EXPECT_TRUE(testing::all_texels(copy_of(f, gx::GX_CTF_Z4, {0, 0, 0, 1}, z), {17, 17, 17, 17}));
}

TEST_F(TextureGpuTest, ColourIndexedCopiesTakeTheirColoursFromThePalette) {
  CopyFixture f;
  // 16 RGB565 entries: entry k has red 2k, green 63 - 4k.
  Bytes tlut;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t v = (2 * k) << 11 | (63 - 4 * k) << 5 | 7;
    zarn::portable::append_be(tlut, uint16_t(v));
  }
  std::array<gx::TextureMap, gx::kTextureMapCount> maps{};
  std::array<gx::TlutSlot, gx::kTlutSlotCount> tluts{};
  std::array<gx::BoundTexture, gx::kTextureMapCount> bound{};
  tluts[3] = {0, 16, reinterpret_cast<uint64_t>(tlut.data()), gx::GX_TL_RGB565, 4, 1, 0};
  maps[0].data_handle = 0x1000;
  maps[0].width = maps[0].height = kSize;
  maps[0].format = gx::GX_TF_CI4;
  maps[0].tlut_slot = 3;
  const ConvertedTexture colors = convert_tlut(gx::GX_TF_RGB565, 16, tlut);
  auto entry = [&](int k) {
    const uint8_t* c = &colors.data[k * 4];
    return std::array<int, 4>{c[0], c[1], c[2], c[3]};
  };

  // R4 copy of red 6/15: index 6. The palette is applied in the pass after the copy.
  gx_frame_state().copy_clear_color[0] = 6.0f / 15.0f;
  ASSERT_TRUE(begin_frame());
  gx::get_copy_target(f.copies, f.cache, f.request(gx::GX_CTF_R4));
  gx::bind_textures(f.cache, f.copies, maps, tluts, bound, 1);
  ASSERT_EQ(current_pass()->palette_conversions.size(), 1u);
  gx::bind_textures(f.cache, f.copies, maps, tluts, bound, 1);
  EXPECT_EQ(current_pass()->palette_conversions.size(), 1u) << "same copy, same palette: no new conversion";
  end_frame_and_wait();
  ASSERT_TRUE(bound[0].texture && bound[0].texture->texture);
  EXPECT_EQ(bound[0].format, gx::GX_TF_RGBA8);
  EXPECT_TRUE(testing::all_texels(testing::sample_texels(bound[0].texture), entry(6)));

  // A new copy into the same destination raises the serial: converted again, now index 9.
  gx_frame_state().copy_clear_color[0] = 9.0f / 15.0f;
  ASSERT_TRUE(begin_frame());
  gx::get_copy_target(f.copies, f.cache, f.request(gx::GX_CTF_R4));
  EXPECT_EQ(f.copies.textures[0x1000].copy_serial, 2u);
  gx::bind_textures(f.cache, f.copies, maps, tluts, bound, 1);
  EXPECT_EQ(current_pass()->palette_conversions.size(), 1u);
  // A new palette version converts again too.
  tluts[3].tlut_version = 2;
  gx::bind_textures(f.cache, f.copies, maps, tluts, bound, 1);
  EXPECT_EQ(current_pass()->palette_conversions.size(), 2u);
  end_frame_and_wait();
  EXPECT_TRUE(testing::all_texels(testing::sample_texels(bound[0].texture), entry(9)));

  // CI8 over an R8 copy of red 1.0: index 255, past the 16 entries: transparent black.
  maps[0].format = gx::GX_TF_CI8;
  maps[0].data_handle = 0x2000;
  gx_frame_state().copy_clear_color[0] = 1.0f;
  ASSERT_TRUE(begin_frame());
  gx::get_copy_target(f.copies, f.cache, f.request(gx::GX_CTF_R8, 0x2000));
  gx::bind_textures(f.cache, f.copies, maps, tluts, bound, 1);
  end_frame_and_wait();
  EXPECT_TRUE(testing::all_texels(testing::sample_texels(bound[0].texture), {0, 0, 0, 0}));
}

TEST_F(TextureGpuTest, DepthPeekReadsTheGxDepthOfTheLastPass) {
  if (!gpu::context().core_features) GTEST_SKIP() << "no depth peek without CoreFeaturesAndLimits";
  // Depth 0.0 (cleared with GX depth 0xFFFFFF) reads 0xFFFFFF; depth 1.0 (GX depth 0) reads 0.
  const auto [render_w, render_h] = get_render_size();
  for (const uint32_t clear_z : {0xFFFFFFu, 0u}) {
    SCOPED_TRACE(clear_z);
    gx_frame_state().copy_clear_z = clear_z;
    const depth_peek::Result before = depth_peek::last_result();
    depth_peek::request();
    depth_peek::request();  // merged with the first
    // A request waits for a frame 1/30 s after the previous peek; it is never lost.
    depth_peek::Result got;
    for (int frame = 0; frame < 200; ++frame) {
      ASSERT_TRUE(begin_frame());
      end_frame_and_wait();
      for (int i = 0; i < 20 && depth_peek::last_result().depth == before.depth; ++i) wait_step(1000000);
      got = depth_peek::last_result();
      if (!got.depth.empty() && got.depth != before.depth) break;
    }
    ASSERT_EQ(got.width, render_w);
    ASSERT_EQ(got.height, render_h);
    ASSERT_EQ(got.depth.size(), size_t{render_w} * render_h);
    EXPECT_TRUE(std::all_of(got.depth.begin(), got.depth.end(), [&](uint32_t z) { return z == clear_z; }))
        << std::hex << got.depth[0];
  }
}

}  // namespace
}  // namespace corvane::gfx
