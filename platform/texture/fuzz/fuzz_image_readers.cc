// Fuzz entry: the input is a replacement image file held in memory, read as DDS (whole, and
// limited to 64 texels) and as PNG. Each reader must refuse it or return an image whose sides
// are within the device limit and whose bytes are exactly the level chain it describes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/texture/dds.h"
#include "platform/texture/formats.h"
#include "platform/texture/png_reader.h"

namespace {

void check(const corvane::gfx::LoadedImage& image) {
  if (!image.valid()) return;
  const uint32_t limit = corvane::gfx::image_side_limit();
  if (image.width == 0 || image.height == 0 || image.width > limit || image.height > limit) std::abort();
  if (image.data.size() != corvane::gfx::mip_chain_size(image.format, image.width, image.height, image.mip_count))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  check(corvane::gfx::load_dds_bytes(bytes));
  check(corvane::gfx::load_dds_bytes_limited(bytes, 64));
  const corvane::gfx::LoadedImage png = corvane::gfx::png::decode(bytes);
  check(png);
  if (png.valid() && (png.format != corvane::gfx::kRGBA8Unorm || png.mip_count != 1)) std::abort();
  return 0;
}
