// Test support: small DDS and PNG files built in memory, so reader tests and fuzz seeds state
// exactly which header field or pixel layout they exercise. PNGs are written with libpng's own
// writer. Any thread.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "portable/byte_order.h"

namespace corvane::gfx::testing {

// ---- DDS ----------------------------------------------------------------------------------------
struct DdsHeader {
  uint32_t width = 4, height = 4, mip_count = 1;
  uint32_t flags = 0x1007;                  // caps, height, width, pixel format
  uint32_t pixel_flags = 0x4;               // FourCC
  char fourcc[5] = "DXT1";
  uint32_t rgb_bits = 0, masks[4]{};        // RGB path: R, G, B, A
  uint32_t caps = 0x1000, caps2 = 0;
  bool dx10 = false;
  uint32_t dxgi = 0, dimension = 3, array_size = 1;
};

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { zarn::portable::store_le(&b[at], v); }

// The header (128 or 148 bytes) followed by `data`.
inline std::vector<uint8_t> dds_file(const DdsHeader& h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(h.dx10 ? 148 : 128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  put32(b, 4, 124);
  put32(b, 8, h.flags | (h.mip_count > 1 ? 0x20000 : 0));
  put32(b, 12, h.height);
  put32(b, 16, h.width);
  put32(b, 28, h.mip_count);
  put32(b, 76, 32);
  put32(b, 80, h.pixel_flags);
  std::memcpy(b.data() + 84, h.dx10 ? "DX10" : h.fourcc, 4);
  put32(b, 88, h.rgb_bits);
  for (int i = 0; i < 4; ++i) put32(b, 92 + 4 * i, h.masks[i]);
  put32(b, 108, h.caps | (h.mip_count > 1 ? 0x400008 : 0));
  put32(b, 112, h.caps2);
  if (h.dx10) {
    put32(b, 128, h.dxgi);
    put32(b, 132, h.dimension);
    put32(b, 140, h.array_size);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// ---- PNG ----------------------------------------------------------------------------------------
struct PngSpec {
  uint32_t width = 2, height = 2;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;  // PNG_COLOR_TYPE_PALETTE
  std::vector<uint8_t> trns;       // palette alpha
  std::vector<uint8_t> pixels;     // rows as the colour type and depth pack them (big-endian samples)
};

inline void append_png(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

inline std::vector<uint8_t> png_file(const PngSpec& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &append_png, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  png_write_info(png, info);
  const size_t row = s.pixels.size() / s.height;
  std::vector<png_bytep> rows(s.height);
  for (uint32_t r = 0; r < s.height; ++r) rows[r] = const_cast<png_bytep>(s.pixels.data() + r * row);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace corvane::gfx::testing
