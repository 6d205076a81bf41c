/*
 * Turns DDS headers into a DdsInfo, copies the level bytes they describe into a LoadedImage, and
 * writes one-level files. Reading has three steps: parse_dds checks the header, a Slice says which
 * run of levels is wanted, and holds compares that run with the bytes present before any are
 * copied. Memory readers finish in slice_bytes; file readers go through read_file_levels, which
 * reads the header and then just the slice. A failure at any step yields an empty LoadedImage.
 */
#include "platform/texture/dds.h"

#include <algorithm>
#include <cstring>

#include "platform/base/fs.h"
#include "platform/texture/formats.h"
#include "portable/byte_order.h"

namespace corvane::gfx {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderBytes = 124, kPixelFormatBytes = 32;
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPixelFourCc = 0x4, kPixelRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8, kCapsMipmap = 0x400000, kCapsTexture = 0x1000;
constexpr uint32_t kCaps2CubeMap = 0x200, kCaps2Volume = 0x200000;
constexpr uint32_t kDimensionTexture2D = 3;
constexpr uint32_t kWrittenFlags = 0x100F;      // caps, height, width, pitch and pixel format present
constexpr uint32_t kWrittenPixelFlags = 0x41;  // alpha present, RGB

// Puts the first character in the lowest byte, as le32 reads it from a file: "DXT1" is 0x31545844.
// The uint8_t casts keep a negative char from spreading its sign into the higher bytes.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Does not check bounds: the four bytes from `at` must lie in b. parse_dds ensures this by testing
// the size before it reads.
uint32_t le32(std::span<const uint8_t> b, size_t at) { return zarn::portable::load_le<uint32_t>(&b[at]); }
void put_le32(uint8_t* p, uint32_t v) { zarn::portable::store_le(p, v); }

// The masks apply to a little-endian 32-bit pixel, so a red mask of 0xFF means that red is the
// first byte. All four must match, so a file with an alpha mask of 0 is refused.
std::optional<uint32_t> rgb_format(std::span<const uint8_t> b) {
  if (le32(b, 88) != 32) return std::nullopt;
  const uint32_t r = le32(b, 92), g = le32(b, 96), bl = le32(b, 100), a = le32(b, 104);
  if (r == 0xFF && g == 0xFF00 && bl == 0xFF0000 && a == 0xFF000000) return kRGBA8Unorm;
  if (r == 0xFF0000 && g == 0xFF00 && bl == 0xFF && a == 0xFF000000) return kBGRA8Unorm;
  return std::nullopt;
}

// The level a limited read starts at and the bytes from the data offset it needs.
struct Slice {
  uint32_t first = 0;
  uint64_t offset = 0, size = 0;
  bool valid = false;
};
// Example: 512x16 with 10 levels and max_side 100. Levels 0 to 2 are 512, 256 and 128 wide, so
// first is 3 (64x2), offset is the size of those three levels, and size covers the remaining
// seven.
Slice slice_levels(const DdsInfo& info, uint32_t max_side) {
  Slice s;
  // A refused header has mip_count 0 and ends here, which lets callers ask for a slice before they
  // test info.valid.
  if (max_side == 0 || info.mip_count == 0) return s;
  uint32_t i = 0;
  // The shifted sides are compared before the minimum of 1 applies.
  while (i < info.mip_count && ((info.width >> i) > max_side || (info.height >> i) > max_side)) ++i;
  // Even the smallest stored level is too large; the slice stays invalid.
  if (i == info.mip_count) return s;
  s.first = i;
  s.offset = mip_chain_size(info.format, info.width, info.height, i);
  s.size = mip_chain_size(info.format, std::max(1u, info.width >> i), std::max(1u, info.height >> i),
                          info.mip_count - i);
  s.valid = s.size != 0;
  return s;
}

// Whether `have` bytes hold `size` bytes at offset + at (overflow-safe).
bool holds(uint64_t have, uint64_t offset, uint64_t at, uint64_t size) {
  // The order matters: each comparison ensures that the next subtraction cannot go below zero.
  // With 136 bytes and offset 128, a size of 8 at 0 fits and 9 does not.
  return offset <= have && at <= have - offset && size <= have - offset - at;
}

LoadedImage image_of(const DdsInfo& info, const Slice& s) {
  LoadedImage image;
  image.format = info.format;
  image.width = std::max(1u, info.width >> s.first);
  image.height = std::max(1u, info.height >> s.first);
  image.mip_count = info.mip_count - s.first;
  image.starts_at_level0 = s.first == 0;
  return image;
}

LoadedImage slice_bytes(std::span<const uint8_t> bytes, const DdsInfo& info, const Slice& s) {
  if (!info.valid || !s.valid || !holds(bytes.size(), info.data_offset, s.offset, s.size)) return {};
  LoadedImage image = image_of(info, s);
  const uint8_t* from = bytes.data() + info.data_offset + s.offset;
  image.data.assign(from, from + s.size);
  return image;
}

// Every path after the open falls through to the single close at the end; an early return in
// between would leak the stream.
LoadedImage read_file_levels(const std::filesystem::path& path, uint32_t max_side) {
  sdl::IOStream* f = fs::open(path, "rb");
  if (!f) return {};
  LoadedImage image;
  const int64_t size = sdl::io_size(f);
  if (size > 0) {
    uint8_t header[kDdsDx10HeaderSize]{};
    // A file shorter than the longest header is read as far as it goes, and parse_dds judges by n.
    // Without a DX10 header the last 20 bytes are already level data and are ignored here.
    const size_t n = static_cast<size_t>(std::min<int64_t>(size, kDdsDx10HeaderSize));
    if (fs::read_at(f, 0, header, n)) {
      const DdsInfo info = parse_dds({header, n});
      const Slice s = slice_levels(info, max_side);
      // Tested against the file size before the resize, so a header that promises more than the
      // file holds causes no allocation.
      if (info.valid && s.valid && holds(static_cast<uint64_t>(size), info.data_offset, s.offset, s.size)) {
        image = image_of(info, s);
        image.data.resize(s.size);
        if (!fs::read_at(f, info.data_offset + s.offset, image.data.data(), image.data.size())) image = {};
      }
    }
  }
  fs::close(f);
  return image;
}

}  // namespace

// In the ASTC range, 187 is 53 past 134: 53 / 4 = 13 pairs and remainder 1, so the result is
// kASTC4x4Unorm + 27. The single codes have no sRGB partner here; 72, for one, gives nullopt.
std::optional<uint32_t> dxgi_to_texture_format(uint32_t dxgi) {
  switch (dxgi) {
    case 28: return kRGBA8Unorm;
    case 71: return kBC1RGBAUnorm;
    case 77: return kBC3RGBAUnorm;
    case 83: return kBC5RGUnorm;
    case 87: return kBGRA8Unorm;
    case 98: return kBC7RGBAUnorm;
    default: break;
  }
  // DXGI lists the ASTC block sizes four numbers apart (UNORM, UNORM_SRGB, two unused), in the
  // order WebGPU enumerates them in Unorm / UnormSrgb pairs.
  if (dxgi >= 134 && dxgi <= 187 && (dxgi - 134) % 4 < 2) return kASTC4x4Unorm + (dxgi - 134) / 4 * 2 + (dxgi - 134) % 4;
  return std::nullopt;
}

DdsInfo parse_dds(std::span<const uint8_t> b) {
  DdsInfo info;
  // The size test has to come first, since the reads after it go up to byte 115 unchecked.
  if (b.size() < kDdsHeaderSize || le32(b, 0) != kMagic || le32(b, 4) != kHeaderBytes || le32(b, 76) != kPixelFormatBytes)
    return {};
  const uint32_t height = le32(b, 12), width = le32(b, 16);
  // The device limit first: nothing below multiplies a side that it refuses.
  const uint32_t limit = image_side_limit();
  if (width == 0 || height == 0 || width > limit || height > limit) return {};
  if (le32(b, 112) & (kCaps2CubeMap | kCaps2Volume)) return {};
  const uint32_t pixel_flags = le32(b, 80);
  std::optional<uint32_t> format;
  info.data_offset = kDdsHeaderSize;
  // FourCC wins when both bits are set. An unknown code leaves format empty and is refused below.
  if (pixel_flags & kPixelFourCc) {
    const uint32_t code = le32(b, 84);
    if (code == fourcc("DXT1")) format = kBC1RGBAUnorm;
    else if (code == fourcc("DXT5")) format = kBC3RGBAUnorm;
    else if (code == fourcc("ATI2")) format = kBC5RGUnorm;
    else if (code == fourcc("DX10")) {
      // The extension occupies bytes 128 to 147, so its length is tested before its fields are
      // read.
      if (b.size() < kDdsDx10HeaderSize || le32(b, 132) != kDimensionTexture2D || le32(b, 140) != 1) return {};
      format = dxgi_to_texture_format(le32(b, 128));
      info.data_offset = kDdsDx10HeaderSize;
    }
  } else if (pixel_flags & kPixelRgb) {
    format = rgb_format(b);
  }
  if (!format) return {};
  // 0 and 1 both mean a single level, whatever the flags say. A larger count needs the mip flag
  // and both caps bits, and may not exceed the full chain: 16x16 allows up to 5.
  uint32_t levels = le32(b, 28);
  if (levels <= 1) {
    levels = 1;
  } else {
    const uint32_t caps = le32(b, 108);
    if (!(le32(b, 8) & kFlagMipCount) || (caps & (kCapsComplex | kCapsMipmap)) != (kCapsComplex | kCapsMipmap) ||
        (width < 2 && height < 2) || levels > gx::max_mip_levels(width, height))
      return {};
  }
  info.format = *format;
  info.width = width;
  info.height = height;
  info.mip_count = levels;
  info.valid = true;
  return info;
}

LoadedImage load_dds_bytes(std::span<const uint8_t> bytes) {
  const DdsInfo info = parse_dds(bytes);
  if (!info.valid) return {};
  Slice whole;
  whole.size = mip_chain_size(info.format, info.width, info.height, info.mip_count);
  whole.valid = whole.size != 0;
  return slice_bytes(bytes, info, whole);
}

// No side exceeds UINT32_MAX, so the slice starts at level 0 and covers the whole chain.
LoadedImage load_dds_file(const std::filesystem::path& path) { return read_file_levels(path, UINT32_MAX); }

LoadedImage load_dds_bytes_limited(std::span<const uint8_t> bytes, uint32_t max_side) {
  const DdsInfo info = parse_dds(bytes);
  return slice_bytes(bytes, info, slice_levels(info, max_side));
}

LoadedImage load_dds_file_limited(const std::filesystem::path& path, uint32_t max_side) {
  return read_file_levels(path, max_side);
}

bool write_dds_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     std::span<const uint8_t> rgba) {
  // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and match an empty span.
  if (width == 0 || height == 0 || rgba.size() != uint64_t{width} * height * 4) return false;
  // Zero-filled, so the fields not set below, such as caps2, read as 0.
  std::vector<uint8_t> file(kDdsHeaderSize + rgba.size(), 0);
  uint8_t* h = file.data();
  put_le32(h + 0, kMagic);
  put_le32(h + 4, kHeaderBytes);
  put_le32(h + 8, kWrittenFlags);
  put_le32(h + 12, height);
  put_le32(h + 16, width);
  put_le32(h + 20, width * 4);
  put_le32(h + 28, 1);
  put_le32(h + 76, kPixelFormatBytes);
  put_le32(h + 80, kWrittenPixelFlags);
  put_le32(h + 88, 32);
  put_le32(h + 92, 0x000000FF);
  put_le32(h + 96, 0x0000FF00);
  put_le32(h + 100, 0x00FF0000);
  put_le32(h + 104, 0xFF000000);
  put_le32(h + 108, kCapsTexture);
  std::memcpy(h + kDdsHeaderSize, rgba.data(), rgba.size());
  return fs::write_file(path, file);
}

}  // namespace corvane::gfx
