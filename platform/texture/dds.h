// DirectDraw Surface files: the reader of replacement images and the writer of texture dumps.
// The reader takes 2D textures with a complete or partial mip chain in DXT1, DXT5, ATI2,
// 32-bit RGBA or BGRA, or one of the DXGI formats of `dxgi_to_texture_format` (DX10 header), and
// maps them to WebGPU formats without converting pixels. The writer makes one-level RGBA8 files.
//
// Pure functions of their input and the device's texture limit; any thread. Nothing here logs:
// a refused file is an invalid result, and the caller reports it. Every size read from a file
// is checked before use: sides above the device's 2D texture limit are refused before any size
// is computed from them, and no span or file is read past its end.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/texture/loaded_image.h"

namespace corvane::gfx {

inline constexpr size_t kDdsHeaderSize = 128;   // magic and the 124-byte header
inline constexpr size_t kDdsDx10HeaderSize = 148;  // with the DX10 extension

struct DdsInfo {
  uint32_t format = 0;  // WebGPU texture format
  uint64_t data_offset = 0;
  uint32_t width = 0, height = 0, mip_count = 0;
  bool valid = false;
};

DdsInfo parse_dds(std::span<const uint8_t> bytes);
// The whole level chain.
LoadedImage load_dds_bytes(std::span<const uint8_t> bytes);
// Reads the header first and then only the level chain it describes.
LoadedImage load_dds_file(const std::filesystem::path& path);
// The tail of the chain that starts at the first level no larger than `max_side` in either
// direction; `starts_at_level0` tells whether that is the file's level 0.
LoadedImage load_dds_bytes_limited(std::span<const uint8_t> bytes, uint32_t max_side);
LoadedImage load_dds_file_limited(const std::filesystem::path& path, uint32_t max_side);
// One RGBA8 level of width x height (rows from the top, no padding); false when `rgba` is not
// width x height x 4 bytes or the write fails. Creates the parent folder.
bool write_dds_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     std::span<const uint8_t> rgba);
std::optional<uint32_t> dxgi_to_texture_format(uint32_t dxgi);

}  // namespace corvane::gfx
