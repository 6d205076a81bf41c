// Test support: a PNG file decoded by libpng into tightly packed RGBA, to check what the
// program's own writer produced. Empty when libpng refuses the file.
#pragma once
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::gx::testing {

inline std::vector<uint8_t> decode_png(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return out;
}

}  // namespace zarn::gx::testing
