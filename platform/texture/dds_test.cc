// DDS files: which headers the reader accepts and what they load as, sizes beyond the device's
// texture limit refused before anything is computed from them, truncated data, the limited
// readers, the file readers, and texture dumps written and read back.
#include "platform/texture/dds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/texture/formats.h"
#include "platform/texture/testing/image_fixtures.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gfx {
namespace {

using testing::dds_file;
using testing::DdsHeader;
using Bytes = std::vector<uint8_t>;

// An uncompressed header with red in the first byte; cases change single fields of it to reach one
// refusal each.
DdsHeader rgba(uint32_t w, uint32_t h, uint32_t levels = 1) {
  DdsHeader d;
  d.width = w;
  d.height = h;
  d.mip_count = levels;
  d.pixel_flags = 0x40;
  d.rgb_bits = 32;
  d.masks[0] = 0xFF, d.masks[1] = 0xFF00, d.masks[2] = 0xFF0000, d.masks[3] = 0xFF000000;
  return d;
}
// Copies five bytes, the terminator included. The default 4x4 is a single compressed block, so 8
// bytes of data suffice for DXT1 and 16 for DXT5 or ATI2.
DdsHeader fourcc(const char (&code)[5], uint32_t w = 4, uint32_t h = 4) {
  DdsHeader d;
  d.width = w;
  d.height = h;
  std::memcpy(d.fourcc, code, 5);
  return d;
}
// Size, dimension and array size stay at the builder's defaults; the accepted cases below rely on
// these giving a 4x4 2D texture.
DdsHeader dx10(uint32_t dxgi) {
  DdsHeader d;
  d.dx10 = true;
  d.dxgi = dxgi;
  return d;
}
// As 7 is odd, the bytes run through all 256 values before they repeat, so data taken from a
// slightly wrong offset does not compare equal.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Each case goes through load_dds_bytes. An accepted file must yield exactly its own bytes from
// the data offset on, which also shows that no pixels are converted; a refused one must leave
// format at 0.
TEST(Dds, HeadersLoadAsTheirFormatOrAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
    uint32_t format;  // 0: refused
    uint32_t width = 0, height = 0, levels = 0;
  };
  DdsHeader bgra = rgba(2, 2);
  // Exchanging the red and blue masks turns the RGBA header into BGRA.
  std::swap(bgra.masks[0], bgra.masks[2]);
  DdsHeader rgb24 = rgba(2, 2);
  rgb24.rgb_bits = 24;
  DdsHeader cube = fourcc("DXT1");
  cube.caps2 = 0x200;
  DdsHeader volume = fourcc("DXT1");
  volume.caps2 = 0x200000;
  // Data for all five levels is present, so the missing flag alone can cause the refusal.
  Bytes no_flag = dds_file(rgba(16, 16, 5), pattern(4 * 341));
  testing::put32(no_flag, 8, 0x1007);  // the builder sets the flag for chains; clear it again
  DdsHeader no_caps = rgba(16, 16, 3);
  Bytes no_mip_caps = dds_file(no_caps, pattern(4 * 336));
  // Leaves the texture bit and clears the complex and mipmap bits that a chain needs.
  testing::put32(no_mip_caps, 108, 0x1000);
  DdsHeader no_pixel_kind = rgba(2, 2);
  // The masks stay valid, which shows that they do not count without the RGB bit.
  no_pixel_kind.pixel_flags = 0;
  DdsHeader dx10_cube = dx10(98);
  // A 2D texture has dimension 3 here; another value is refused even though the DXGI format is
  // known.
  dx10_cube.dimension = 4;
  DdsHeader dx10_array = dx10(98);
  dx10_array.array_size = 2;
  Bytes short_dx10 = dds_file(dx10(98), pattern(16));
  // One byte short of the 148 that the extended header takes.
  short_dx10.resize(147);
  Bytes bad_magic = dds_file(fourcc("DXT1"), pattern(8));
  bad_magic[0] = 'X';
  Bytes bad_size = dds_file(fourcc("DXT1"), pattern(8));
  // 120 in place of the required 124; the pixel format size below is likewise 24 in place of 32.
  testing::put32(bad_size, 4, 120);
  Bytes bad_pixel_size = dds_file(fourcc("DXT1"), pattern(8));
  testing::put32(bad_pixel_size, 76, 24);
  Bytes zero_width = dds_file(fourcc("DXT1", 0, 4), pattern(8));
  // Exactly 128 bytes; the case built from it drops the last one to fall just below the minimum.
  const Bytes header_only = dds_file(fourcc("DXT1"), {});

  const Case cases[] = {
      {"one 4x4 DXT1 level, 136 bytes", dds_file(fourcc("DXT1"), pattern(8)), kBC1RGBAUnorm, 4, 4, 1},
      {"127 bytes", Bytes(header_only.begin(), header_only.begin() + 127), 0},
      {"DXT5", dds_file(fourcc("DXT5"), pattern(16)), kBC3RGBAUnorm, 4, 4, 1},
      {"ATI2", dds_file(fourcc("ATI2"), pattern(16)), kBC5RGUnorm, 4, 4, 1},
      {"another FourCC", dds_file(fourcc("DXT3"), pattern(16)), 0},
      {"32-bit RGBA masks", dds_file(rgba(2, 2), pattern(16)), kRGBA8Unorm, 2, 2, 1},
      {"32-bit masks in BGRA order", dds_file(bgra, pattern(16)), kBGRA8Unorm, 2, 2, 1},
      {"24-bit RGB", dds_file(rgb24, pattern(16)), 0},
      {"neither FourCC nor RGB", dds_file(no_pixel_kind, pattern(16)), 0},
      {"DX10 BC7", dds_file(dx10(98), pattern(16)), kBC7RGBAUnorm, 4, 4, 1},
      {"DX10 ASTC 12x12 sRGB", dds_file(dx10(187), pattern(16)), 95, 4, 4, 1},
      {"DX10 BC1 sRGB (72)", dds_file(dx10(72), pattern(16)), 0},
      {"DX10 of 147 bytes", short_dx10, 0},
      {"DX10 cube dimension", dds_file(dx10_cube, pattern(16)), 0},
      {"DX10 array of 2", dds_file(dx10_array, pattern(16)), 0},
      {"cube map", dds_file(cube, pattern(8)), 0},
      {"volume", dds_file(volume, pattern(8)), 0},
      {"bad magic", bad_magic, 0},
      {"header size 120", bad_size, 0},
      {"pixel format size 24", bad_pixel_size, 0},
      {"width 0", zero_width, 0},
      // 16x16 RGBA: the full chain has 5 levels (256 + 64 + 16 + 4 + 1 texels).
      {"16x16 with 3 of 5 levels", dds_file(rgba(16, 16, 3), pattern(4 * 336)), kRGBA8Unorm, 16, 16, 3},
      {"16x16 with all 5 levels", dds_file(rgba(16, 16, 5), pattern(4 * 341)), kRGBA8Unorm, 16, 16, 5},
      {"16x16 with 6 levels", dds_file(rgba(16, 16, 6), pattern(4 * 342)), 0},
      {"a chain without the mip-count flag", no_flag, 0},
      {"a chain without the mipmap caps", no_mip_caps, 0},
      {"a chain on a 1x1 image", dds_file(rgba(1, 1, 2), pattern(8)), 0},
      {"level data cut short", dds_file(rgba(16, 16, 3), pattern(4 * 336 - 1)), 0},
      {"trailing bytes ignored", dds_file(rgba(2, 2), pattern(20)), kRGBA8Unorm, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedImage image = load_dds_bytes(c.file);
    EXPECT_EQ(image.format, c.format);
    if (!c.format) continue;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.mip_count, c.levels);
    const size_t offset = parse_dds(c.file).data_offset;
    // Computed from the expected values rather than the file length, so the case with trailing
    // bytes compares only the level itself.
    const size_t size = mip_chain_size(c.format, c.width, c.height, c.levels);
    EXPECT_EQ(image.data, Bytes(c.file.begin() + offset, c.file.begin() + offset + size));
  }
}

TEST(Dds, SidesAboveTheDeviceLimitAreRefusedBeforeTheirSizeCounts) {
  // A side past the limit is refused even though the file is too short for any level; a side
  // near 2^32 would overflow every size computed from it.
  const uint32_t limit = image_side_limit();
  // One past the limit in each direction, since width and height are compared separately.
  EXPECT_FALSE(parse_dds(dds_file(rgba(limit + 1, 1), pattern(8))).valid);
  EXPECT_FALSE(parse_dds(dds_file(rgba(1, limit + 1), pattern(8))).valid);
  EXPECT_FALSE(parse_dds(dds_file(rgba(0xFFFFFFFF, 0xFFFFFFFF, 32), pattern(8))).valid);
  // parse_dds never looks at the level data, so a side equal to the limit passes here and fails
  // only in the load below.
  EXPECT_TRUE(parse_dds(dds_file(rgba(limit, 1), pattern(8))).valid) << "the header alone is fine";
  EXPECT_FALSE(load_dds_bytes(dds_file(rgba(limit, 1), pattern(8))).valid()) << "but its data is missing";
}

TEST(Dds, LimitedReadsStartAtTheFirstLevelThatFits) {
  // 256x128 with 9 levels: level 2 (64x32) is the first within 64.
  const uint64_t whole = mip_chain_size(kRGBA8Unorm, 256, 128, 9);
  // The chain is complete, down to 1x1, so a tail from any level ends at the end of the file.
  const Bytes file = dds_file(rgba(256, 128, 9), pattern(whole));
  const LoadedImage tail = load_dds_bytes_limited(file, 64);
  ASSERT_TRUE(tail.valid());
  EXPECT_EQ(tail.width, 64u);
  EXPECT_EQ(tail.height, 32u);
  // Nine levels less the two that are skipped.
  EXPECT_EQ(tail.mip_count, 7u);
  EXPECT_FALSE(tail.starts_at_level0);
  // The two skipped levels hold 32768 + 8192 texels, 163840 bytes at 4 each, so the tail starts at
  // byte 163968 with the header included.
  const uint64_t skipped = mip_chain_size(kRGBA8Unorm, 256, 128, 2);
  EXPECT_EQ(tail.data, Bytes(file.begin() + 128 + skipped, file.begin() + 128 + whole));

  const Bytes small = dds_file(rgba(64, 64, 7), pattern(mip_chain_size(kRGBA8Unorm, 64, 64, 7)));
  // The limit equals the side: only a larger side is skipped, so level 0 is kept.
  const LoadedImage all = load_dds_bytes_limited(small, 64);
  EXPECT_EQ(all.mip_count, 7u);
  EXPECT_TRUE(all.starts_at_level0);
  // A limit of 0 admits no level, not even 1x1.
  EXPECT_FALSE(load_dds_bytes_limited(small, 0).valid());
  // One level of 256x128: nothing within 64.
  EXPECT_FALSE(load_dds_bytes_limited(dds_file(rgba(256, 128), pattern(256 * 128 * 4)), 64).valid());
}

TEST(Dds, FilesAreReadOnlyAsFarAsTheirHeaderSays) {
  zarn::testing::TempDir dir("dds-files");
  const uint64_t whole = mip_chain_size(kRGBA8Unorm, 256, 128, 9);
  const Bytes file = dds_file(rgba(256, 128, 9), pattern(whole));
  const std::filesystem::path path = std::filesystem::path(dir.path()) / "a.dds";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is read.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  // The memory readers serve as the reference: both ways must give the same bytes for the same
  // file.
  EXPECT_EQ(load_dds_file(path).data, load_dds_bytes(file).data);
  const LoadedImage tail = load_dds_file_limited(path, 64);
  EXPECT_EQ(tail.data, load_dds_bytes_limited(file, 64).data);
  EXPECT_EQ(tail.mip_count, 7u);

  const std::filesystem::path cut = std::filesystem::path(dir.path()) / "cut.dds";
  // Only the last byte is missing, and it belongs to the 1x1 level. Every tail reaches to the last
  // level, so the limited read must fail as well.
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size() - 1);
  EXPECT_FALSE(load_dds_file(cut).valid());
  EXPECT_FALSE(load_dds_file_limited(cut, 64).valid()) << "the last level is cut";
  EXPECT_FALSE(load_dds_file(std::filesystem::path(dir.path()) / "missing.dds").valid());
  // Opening and at once closing the stream creates a file of zero bytes.
  std::ofstream(std::filesystem::path(dir.path()) / "empty.dds");
  EXPECT_FALSE(load_dds_file_limited(std::filesystem::path(dir.path()) / "empty.dds", 64).valid());
  // A folder or a FIFO under the name is no source: refused without reading or waiting.
  std::filesystem::create_directory(std::filesystem::path(dir.path()) / "folder.dds");
  EXPECT_FALSE(load_dds_file(std::filesystem::path(dir.path()) / "folder.dds").valid());
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait forever; a
  // reader that tried it would show up as a hanging test.
  ASSERT_EQ(mkfifo((std::filesystem::path(dir.path()) / "fifo.dds").c_str(), 0600), 0);
  EXPECT_FALSE(load_dds_file_limited(std::filesystem::path(dir.path()) / "fifo.dds", 64).valid());
}

// Writer and reader are checked against each other: pixels that pass through a file must come back
// unchanged, with the same size and a single level.
TEST(Dds, ADumpReadsBackAsOneRgba8Level) {
  zarn::testing::TempDir dir("dds-dump");
  const Bytes pixels = pattern(32 * 16 * 4);
  const std::filesystem::path path =
      std::filesystem::path(dir.path()) / "texture_dumps" / "tex1_32x16_0000000000001234_1.dds";
  // texture_dumps does not exist in the fresh folder, so this also checks that the writer creates
  // it.
  ASSERT_TRUE(write_dds_rgba8(path, 32, 16, pixels));
  const LoadedImage image = load_dds_file(path);
  EXPECT_EQ(image.format, kRGBA8Unorm);
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 16u);
  EXPECT_EQ(image.mip_count, 1u);
  EXPECT_EQ(image.data, pixels);
  // 10 bytes where 32 x 16 x 4 = 2048 are required.
  EXPECT_FALSE(write_dds_rgba8(path, 32, 16, Bytes(10))) << "bytes that are not the size";
}

}  // namespace
}  // namespace corvane::gfx
