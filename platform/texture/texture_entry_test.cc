// Textures through the whole platform layer: renderer FIFO streams written as the graphics
// bridge writes them (a game texture, a palette and its change, EFB copies into textures, a
// dropped copy destination) decoded by the real FIFO processor between corvane_begin_frame and
// corvane_end_frame, on Dawn over lavapipe in a window of a private Xvfb. Checked: the texture
// side's cache and copy tables, the bound textures the draw path will get, the pixels of copies
// and conversions read back, a depth peek, frame ageing, the reset on re-created targets and
// the shutdown.
// Expected pixels follow from the formulas: intensity = 0.257 R + 0.504 G + 0.098 B + 16/255,
// 4-bit copies floor(16 v) / 15, palette entries by the CPU decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/entry/corvane.h"
#include "platform/entry/testing/private_display.h"
#include "platform/gfx/frame.h"
#include "platform/gfx/recording.h"
#include "platform/gpu/context.h"
#include "platform/gx/fifo_process.h"
#include "platform/gx/stream_writer.h"
#include "platform/texture/decode.h"
#include "platform/texture/depth_peek.h"
#include "platform/texture/subsystem.h"
#include "platform/texture/testing/sample_texels.h"
#include "platform/worker/render_worker.h"
#include "portable/byte_order.h"
#include "tools/texenc/texenc.h"

namespace corvane::gx {
namespace {

using gfx::testing::all_texels;

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kCopyWidth = 160, kCopyHeight = 120;
constexpr uint32_t kCopyExecute = 0x52, kCopyClear = 1u << 11;

uint64_t handle_of(const Bytes& b) { return reinterpret_cast<uint64_t>(b.data()); }

// 16 RGB565 entries; entry k has red `red0 + 2k`, green 63 - 4k, blue 7.
Bytes palette(uint32_t red0) {
  Bytes out;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t v = (red0 + 2 * k) << 11 | (63 - 4 * k) << 5 | 7;
    zarn::portable::append_be(out, uint16_t(v));
  }
  return out;
}
std::array<int, 4> entry(const Bytes& tlut, int k) {
  const gfx::ConvertedTexture c = gfx::convert_tlut(GX_TF_RGB565, 16, tlut);
  const uint8_t* p = &c.data[k * 4];
  return {p[0], p[1], p[2], p[3]};
}

// An 8x8 texture of `format` whose texel i has red (and so intensity or index) i * step.
Bytes game_texture(uint32_t format, uint32_t step) {
  Bytes rgba(8 * 8 * 4);
  for (size_t i = 0; i < 64; ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = static_cast<uint8_t>(i * step);
  for (size_t i = 0; i < 64; ++i) rgba[i * 4 + 3] = 255;
  return zarn::texenc::encode(format, 8, 8, 1, rgba);
}

Bytes sampled(const gfx::TextureRef& t) { return t && t->texture ? gfx::testing::sample_texels(t) : Bytes(); }

bool begin_frame() {
  for (int i = 0; i < 200; ++i) {
    corvane_poll_events();
    if (corvane_begin_frame()) return true;
  }
  return false;
}

// What the bridge does with a frame's commands: append them and wait until they are decoded.
void run_stream(const StreamWriter& w) {
  gfx::fifo::write_data(w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
  gfx::fifo::flush();
}

void end_frame() {
  corvane_end_frame();
  gfx::render_worker::wait_idle();
}

TEST(TextureEntry, StreamTexturesPalettesAndCopiesReachTheBindings) {
  testing::PrivateDisplay display(1024, 768);
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  CorvaneConfig config{};
  config.app_name = "Corvane texture test";
  config.config_dir = display.dir().c_str();
  config.cache_dir = display.dir().c_str();
  config.backend = 4;  // Vulkan
  config.allow_software_adapter = true;
  config.window_width = kWidth;
  config.window_height = kHeight;
  config.log_level = 2;
  ASSERT_NE(corvane_initialize(&config).window, nullptr);
  ASSERT_EQ(gpu::context().color.width, kWidth);
  ASSERT_EQ(gpu::context().color.height, kHeight);
  TextureSide& side = texture::side();
  ASSERT_EQ(context().textures, &side) << "the texture side is the GX machine's texture handler";
  const uint64_t first_frame = side.cache.cache_frame;

  const Bytes tlut = palette(0), new_tlut = palette(20);
  const Bytes i8 = game_texture(GX_TF_I8, 3), ci4 = game_texture(GX_TF_CI4, 1);
  // The copy destinations are guest memory too: once a destination is dropped, what the game
  // wrote there is the texture.
  Bytes intensity_copy(texture_byte_size(GX_TF_I8, kCopyWidth, kCopyHeight, 1), 0x40);
  Bytes index_copy(texture_byte_size(GX_TF_I8, kCopyWidth, kCopyHeight, 1), 0);
  const uint64_t kIntensity = handle_of(intensity_copy), kIndices = handle_of(index_copy);

  // ---- Frame 1: two copies, a palette, four maps ----
  ASSERT_TRUE(begin_frame());
  StreamWriter w;
  w.load_bp(0x43, 1)                                   // EFB RGBA6_Z24: a copy's clear includes alpha
      .load_bp(0x4F, 0xFF66).load_bp(0x50, 0x0000)     // clear colour: red 0x66 (6/15), alpha 0xFF
      .copy_source(0, 0, kWidth, kHeight)
      .copy_dest(kCopyWidth, kCopyHeight, GX_TF_I8, false)
      .copy_dest_handle(kIntensity)
      .load_bp(kCopyExecute, kCopyClear)               // the frame's first colour (0, 0, 0, 0), then clear
      .copy_dest(kCopyWidth, kCopyHeight, GX_CTF_R4, false)
      .copy_dest_handle(kIndices)
      .load_bp(kCopyExecute, 0)                        // the cleared colour
      .tlut_object({3, handle_of(tlut), GX_TL_RGB565, 16, 1, 1})
      .texture_object({0, kIndices, kCopyWidth, kCopyHeight, GX_TF_CI4, 3, 0, 0, 0})
      .texture_object({1, handle_of(i8), 8, 8, GX_TF_I8, 0, 0, 0, 0})
      .texture_object({2, kIntensity, kCopyWidth, kCopyHeight, GX_TF_I8, 0, 0, 0, 0})
      .texture_object({4, handle_of(ci4), 8, 8, GX_TF_CI4, 3, 0, 0, 0})
      .depth_peek();
  run_stream(w);

  ASSERT_EQ(side.copies.targets.size(), 2u);
  EXPECT_TRUE(side.copies.targets.contains({kIntensity, kCopyWidth, kCopyHeight, GX_TF_I8}));
  EXPECT_TRUE(side.copies.targets.contains({kIndices, kCopyWidth, kCopyHeight, GX_CTF_R4}));
  ASSERT_TRUE(side.copies.textures.contains(kIntensity));
  EXPECT_EQ(side.copies.textures[kIntensity].copy_serial, 1u);
  const uint64_t generation = texture_state(side.cache);
  side.bind_textures(context().state, 0b10111);  // the processor is idle after the flush
  const auto& bound = side.bound_textures;
  EXPECT_EQ(bound[2].texture, side.copies.textures[kIntensity].texture) << "a direct map binds the copy itself";
  EXPECT_EQ(bound[0].format, GX_TF_RGBA8) << "palette-applied copy";
  EXPECT_EQ(bound[1].format, GX_TF_I8);
  EXPECT_EQ(bound[4].format, GX_TF_RGBA8_PC) << "game palette texture, converted on the CPU";
  EXPECT_FALSE(bound[3].texture) << "not sampled: untouched";
  EXPECT_EQ(bound[3].generation, 0u);
  for (uint32_t n : {0u, 1u, 2u, 4u}) EXPECT_EQ(bound[n].generation, generation) << n;
  EXPECT_EQ(side.cache.content.size(), 2u) << "the two game textures";
  ASSERT_NE(gfx::current_pass(), nullptr);
  EXPECT_EQ(gfx::current_pass()->palette_conversions.size(), 1u);
  end_frame();
  EXPECT_EQ(side.cache.cache_frame, first_frame + 1) << "the frame end ages the cache";

  EXPECT_TRUE(all_texels(sampled(bound[2].texture), {16, 16, 16, 16})) << "I8 of black";
  EXPECT_TRUE(all_texels(sampled(side.copies.textures[kIndices].texture), {102, 102, 102, 102})) << "R4 of 0x66";
  EXPECT_TRUE(all_texels(sampled(bound[0].texture), entry(tlut, 6)));
  const gfx::ConvertedTexture i8_cpu = gfx::convert_texture(GX_TF_I8, 8, 8, 1, i8);
  EXPECT_EQ(sampled(bound[1].texture), i8_cpu.data);
  const gfx::ConvertedTexture ci4_cpu = gfx::make_tlut_texture(GX_TF_CI4, 8, 8, 1, ci4, GX_TL_RGB565, 16, tlut);
  EXPECT_EQ(sampled(bound[4].texture), ci4_cpu.data);
  if (gpu::context().core_features) {
    // The depth the frame ended with: cleared to GX depth 0xFFFFFF (the renderer's 0.0).
    for (int i = 0; i < 200 && gfx::depth_peek::last_result().depth.empty(); ++i) gfx::wait_step(1000000);
    const gfx::depth_peek::Result peek = gfx::depth_peek::last_result();
    EXPECT_EQ(peek.width, kWidth);
    EXPECT_EQ(peek.height, kHeight);
    EXPECT_TRUE(!peek.depth.empty() && std::all_of(peek.depth.begin(), peek.depth.end(), [](uint32_t z) { return z == 0xFFFFFF; }));
  }

  // ---- Frame 2: a new palette version, the intensity copy's memory rewritten by the game ----
  const gfx::TextureRef first_copy = bound[2].texture;
  ASSERT_TRUE(begin_frame());
  w.clear();
  w.tlut_object({3, handle_of(new_tlut), GX_TL_RGB565, 16, 1, 2}).drop_texture_handle(kIntensity);
  run_stream(w);
  EXPECT_GT(texture_state(side.cache), generation);
  EXPECT_FALSE(side.copies.textures.contains(kIntensity));
  side.bind_textures(context().state, 0b111);
  EXPECT_EQ(gfx::current_pass()->palette_conversions.size(), 1u) << "new palette version: converted again";
  EXPECT_NE(bound[2].texture, nullptr);
  EXPECT_NE(bound[2].texture, first_copy);
  const uint64_t second_generation = texture_state(side.cache);
  end_frame();
  EXPECT_TRUE(all_texels(sampled(bound[0].texture), entry(new_tlut, 6)));
  const gfx::ConvertedTexture memory = gfx::convert_texture(GX_TF_I8, kCopyWidth, kCopyHeight, 1, intensity_copy);
  EXPECT_EQ(sampled(bound[2].texture), memory.data) << "the memory behind the dropped copy";

  // ---- Re-created render targets: copies and palette-applied copies go, game textures stay ----
  gpu::resize_surface(kWidth, kHeight, kWidth, kHeight, /*force=*/true);
  EXPECT_TRUE(side.copies.targets.empty());
  EXPECT_TRUE(side.copies.textures.empty());
  for (const auto& [id, e] : side.cache.tlut_entries) EXPECT_TRUE(e.palettes.empty()) << id;
  EXPECT_EQ(side.cache.content.size(), 3u);
  EXPECT_GT(texture_state(side.cache), second_generation);

  corvane_shutdown();
  EXPECT_TRUE(side.cache.content.empty());
  for (const BoundTexture& b : bound) EXPECT_FALSE(b.texture);
}

}  // namespace
}  // namespace corvane::gx
