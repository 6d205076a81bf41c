/*
 * Builds the fixed in-memory files that the fuzz runs start from. Each DDS or PNG is described by
 * filling in a header or spec struct, then turned into file bytes by the test fixtures together
 * with a patterned pixel payload. No randomness or outside state is involved, so repeated calls
 * describe the same files in the same order.
 */
#include "platform/texture/fuzz/seeds.h"

#include "platform/texture/testing/image_fixtures.h"

namespace corvane::gfx::fuzzing {
namespace {

// Repeats only after 256 bytes, because 31 is odd: 5, 36, 67 and so on, wrapping modulo 256.
// Shifted or swapped data therefore shows.
std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 5);
  return b;
}

}  // namespace

std::vector<std::vector<uint8_t>> seed_files() {
  using testing::DdsHeader;
  std::vector<std::vector<uint8_t>> out;
  DdsHeader dxt1;
  dxt1.width = 8;
  dxt1.height = 8;
  out.push_back(testing::dds_file(dxt1, bytes(32)));
  DdsHeader chain;
  chain.width = 128;
  chain.height = 64;
  chain.mip_count = 8;
  chain.pixel_flags = 0x40;
  chain.rgb_bits = 32;
  chain.masks[0] = 0xFF0000, chain.masks[1] = 0xFF00, chain.masks[2] = 0xFF, chain.masks[3] = 0xFF000000;
  // Four bytes a texel over all eight levels, from 128x64 (8192 texels) through 64x32 (2048) down
  // to 2x1 and 1x1.
  out.push_back(testing::dds_file(chain, bytes(4 * (8192 + 2048 + 512 + 128 + 32 + 8 + 2 + 1))));
  DdsHeader dx10;
  dx10.dx10 = true;
  dx10.dxgi = 98;
  dx10.width = 8;
  dx10.height = 4;
  out.push_back(testing::dds_file(dx10, bytes(32)));

  testing::PngSpec grey;
  grey.width = 5;
  grey.height = 3;
  grey.color_type = PNG_COLOR_TYPE_GRAY;
  grey.pixels = bytes(15);
  out.push_back(testing::png_file(grey));
  testing::PngSpec palette;
  palette.width = 4;
  palette.height = 2;
  palette.color_type = PNG_COLOR_TYPE_PALETTE;
  palette.bit_depth = 4;
  palette.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  palette.trns = {7};
  // Two 4-bit indices a byte, two bytes a row: 0, 1, 2, 0 and then 1, 2, 0, 0, all within the
  // three palette entries.
  palette.pixels = {0x01, 0x20, 0x12, 0x00};
  out.push_back(testing::png_file(palette));
  testing::PngSpec deep;
  deep.width = 3;
  deep.height = 3;
  deep.bit_depth = 16;
  deep.pixels = bytes(3 * 3 * 8);
  deep.interlaced = true;
  out.push_back(testing::png_file(deep));
  testing::PngSpec rgb;
  rgb.width = 17;
  rgb.height = 9;
  rgb.color_type = PNG_COLOR_TYPE_RGB;
  rgb.pixels = bytes(17 * 9 * 3);
  rgb.interlaced = true;
  out.push_back(testing::png_file(rgb));
  return out;
}

}  // namespace corvane::gfx::fuzzing
