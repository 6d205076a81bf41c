// The texture side as the command processor reaches it, without a device: the copy a BP 0x52
// write asks for (source rectangle and copy texture size under every scaling case), and the
// drop and palette commands of a stream landing in the side's cache, copy tables and the GX
// state's maps and slots.
#include "platform/texture/texture_side.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gx/command_processor.h"
#include "platform/gx/stream_writer.h"
#include "platform/gx/testing/gx_fixture.h"
#include "platform/texture/depth_peek.h"
#include "platform/texture/formats.h"

namespace corvane::gx {
namespace {

struct SideFixture {
  testing::FakeTarget target;
  NoDrawHandler draws;
  TextureSide side;
  std::unique_ptr<GxContext> gx = std::make_unique<GxContext>(target, draws, side);

  void decode(const StreamWriter& w) {
    command_processor(*gx, w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
  }
};

TEST(TextureSide, CopyRequestScalesTheSourceAndTheCopyTextureWithTheTarget) {
  struct Case {
    const char* name;
    Size target, efb;
    uint32_t scale_mode;
    bool offscreen;
    GxRect source;  // EFB pixels
    uint32_t dst_width, dst_height;
    GxRect want_source;  // target pixels
    uint32_t want_width, want_height;
  };
  const Case cases[] = {
      {"render scale 2", {1280, 960}, {640, 480}, 0, false, {10, 20, 320, 240}, 320, 240, {20, 40, 640, 480}, 640, 480},
      {"unscaled mode keeps EFB sizes", {1280, 960}, {640, 480}, 2, false, {10, 20, 320, 240}, 320, 240,
       {10, 20, 320, 240}, 320, 240},
      {"stretched mode scales too", {1280, 480}, {640, 480}, 1, false, {0, 0, 640, 480}, 64, 64, {0, 0, 1280, 480},
       128, 64},
      {"an offscreen pass is its own logical size", {256, 256}, {640, 480}, 0, true, {0, 0, 256, 256}, 128, 128,
       {0, 0, 256, 256}, 128, 128},
      // 1 x 256 / 640 = 0.4 rounds to 0 and becomes 1; 3 x 320 / 640 = 1.5 rounds to 2.
      {"0.4 texels become 1", {256, 192}, {640, 480}, 0, false, {0, 0, 640, 480}, 1, 1, {0, 0, 256, 192}, 1, 1},
      {"1.5 texels round to 2", {320, 240}, {640, 480}, 0, false, {0, 0, 640, 480}, 3, 3, {0, 0, 320, 240}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideFixture f;
    f.target.target = c.target;
    f.target.efb = c.efb;
    f.target.offscreen = c.offscreen;
    GxState& s = f.gx->state;
    s.scale_mode = c.scale_mode;
    StreamWriter w;
    w.copy_source(c.source.x, c.source.y, c.source.width, c.source.height)
        .copy_dest(c.dst_width, c.dst_height, GX_TF_I8, false)
        .copy_dest_handle(0x81230000);
    f.decode(w);
    const CopyRequest r = copy_request(*f.gx, true);
    EXPECT_EQ(r.source[0], c.want_source.x);
    EXPECT_EQ(r.source[1], c.want_source.y);
    EXPECT_EQ(r.source[2], c.want_source.width);
    EXPECT_EQ(r.source[3], c.want_source.height);
    uint32_t width = 0, height = 0;
    copy_texture_size(r, &width, &height);
    EXPECT_EQ(width, c.want_width);
    EXPECT_EQ(height, c.want_height);
    EXPECT_EQ(r.handle, 0x81230000u);
    EXPECT_EQ(r.format, GX_TF_I8);
    EXPECT_TRUE(r.clear);
  }
}

TEST(TextureSide, CopyRequestCarriesTheClearStateOfTheRegisters) {
  SideFixture f;
  StreamWriter w;
  // PE control: pixel format RGBA6_Z24 (1); z mode: compare and update off; colour and alpha
  // updates off; clear colour (R 0x66, A 0xFF) (G 0x80, B 0x10); clear depth 0x123456.
  w.load_bp(0x43, 1).load_bp(0x40, 0).load_bp(0x41, 0).load_bp(0x4F, 0xFF66).load_bp(0x50, 0x8010).load_bp(0x51, 0x123456);
  f.decode(w);
  const CopyRequest r = copy_request(*f.gx, false);
  EXPECT_EQ(r.pixel_format, 1u);
  EXPECT_FALSE(r.z_update);
  EXPECT_FALSE(r.color_update);
  EXPECT_FALSE(r.alpha_update);
  EXPECT_FLOAT_EQ(r.clear_color[0], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(r.clear_color[1], 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(r.clear_color[2], 0x10 / 255.0f);
  EXPECT_FLOAT_EQ(r.clear_color[3], 1.0f);
  EXPECT_EQ(r.clear_depth, 0x123456u);
  EXPECT_FALSE(r.clear);
}

gfx::TextureRef record() { return std::make_shared<gfx::TextureRefData>(); }

TEST(TextureSide, DropAndPaletteCommandsReachTheCacheAndTheState) {
  SideFixture f;
  TextureCache& cache = f.side.cache;
  CopyTables& copies = f.side.copies;
  constexpr uint64_t kCopy = 0x80400000, kOtherCopy = 0x80500000;
  StreamWriter setup;
  setup.texture_object({0, 0x80001000, 8, 8, GX_TF_I8, 0, 0, 7, 1})
      .texture_object({3, 0x80002000, 8, 8, GX_TF_I8, 0, 0, 7, 1})
      .texture_object({5, 0x80003000, 8, 8, GX_TF_I8, 0, 0, 8, 1})
      .tlut_object({2, 0x80004000, GX_TL_RGB565, 16, 5, 1})
      .tlut_object({9, 0x80004000, GX_TL_RGB565, 16, 5, 1});
  f.decode(setup);
  const uint64_t generation = texture_state(cache);

  // What earlier draws left behind: ids 7 and 8, palette 5 linked to id 8, copies in two sizes
  // into one destination with a palette-applied texture of each, and another destination.
  cache.texture_ids[7].texture = record();
  cache.texture_ids[8] = {record(), 1, 5, 1, 0, 0};
  cache.tlut_entries[5].texture_ids.insert(8);
  const gfx::TextureRef small = record(), large = record(), other = record();
  copies.targets[{kCopy, 64, 64, GX_TF_I8}] = {small, 1};
  copies.targets[{kCopy, 128, 128, GX_TF_I8}] = {large, 1};
  copies.targets[{kOtherCopy, 64, 64, GX_TF_I8}] = {other, 1};
  copies.textures[kCopy] = {kCopy, large, 1};
  copies.textures[kOtherCopy] = {kOtherCopy, other, 1};
  TlutEntry& palettes = cache.tlut_entries[6];
  palettes.palettes[{texture_identity(small), 64, 64, GX_TF_CI8}].texture = record();
  palettes.palettes[{texture_identity(large), 128, 128, GX_TF_CI8}].texture = record();
  palettes.palettes[{texture_identity(other), 64, 64, GX_TF_CI8}].texture = record();

  StreamWriter drops;
  drops.drop_texture_id(7);
  f.decode(drops);
  const GxState& s = f.gx->state;
  EXPECT_FALSE(cache.texture_ids.contains(7));
  EXPECT_TRUE(s.texture_maps[0].flags & kStale);
  EXPECT_TRUE(s.texture_maps[3].flags & kStale);
  EXPECT_FALSE(s.texture_maps[5].flags & kStale);
  EXPECT_EQ(texture_state(cache), generation) << "a dropped id asks for no refresh";

  drops.clear();
  drops.drop_tlut_id(5);
  f.decode(drops);
  EXPECT_FALSE(cache.tlut_entries.contains(5));
  EXPECT_FALSE(cache.texture_ids.contains(8)) << "ids linked to the palette go with it";
  EXPECT_TRUE(s.tluts[2].flags & kStale);
  EXPECT_TRUE(s.tluts[9].flags & kStale);
  EXPECT_EQ(texture_state(cache), generation + 1);

  drops.clear();
  drops.drop_texture_handle(kCopy);
  f.decode(drops);
  EXPECT_FALSE(copies.textures.contains(kCopy));
  EXPECT_EQ(copies.targets.size(), 1u) << "every size of the destination goes, the other stays";
  ASSERT_EQ(palettes.palettes.size(), 1u);
  EXPECT_TRUE(palettes.palettes.contains({texture_identity(other), 64, 64, GX_TF_CI8}));
  EXPECT_EQ(texture_state(cache), generation + 2);

  // A palette object with a new version asks for a refresh; sending the same one again does not.
  StreamWriter palette;
  palette.tlut_object({4, 0x80004000, GX_TL_RGB565, 16, 11, 2});
  f.decode(palette);
  EXPECT_EQ(texture_state(cache), generation + 3);
  f.decode(palette);
  EXPECT_EQ(texture_state(cache), generation + 3);
}

TEST(TextureSide, DepthPeekMapsTheTargetOntoTheRenderSizeByScaleMode) {
  // A 1280x960 target read at 640x528: fitting keeps the aspect with s = min(2, 960 / 528).
  const float s = 960.0f / 528.0f;
  struct Case {
    uint32_t mode;
    float offset_x, offset_y, scale_x, scale_y;
  };
  const Case cases[] = {{0, (1280 - 640 * s) * 0.5f, 0, s, s}, {1, 0, 0, 2, s}, {2, 0, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const gfx::depth_peek::Mapping m = gfx::depth_peek::mapping(c.mode, 1280, 960, 640, 528);
    EXPECT_FLOAT_EQ(m.offset[0], c.offset_x);
    EXPECT_NEAR(m.offset[0], c.mode == 0 ? 58.18f : 0.0f, 0.01f);
    EXPECT_FLOAT_EQ(m.offset[1], c.offset_y);
    EXPECT_FLOAT_EQ(m.scale[0], c.scale_x);
    EXPECT_FLOAT_EQ(m.scale[1], c.scale_y);
  }
}

}  // namespace
}  // namespace corvane::gx
