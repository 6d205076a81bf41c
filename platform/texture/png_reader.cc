#include "platform/texture/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/texture/formats.h"
#include "portable/printable_path.h"

namespace corvane::gfx::png {
namespace {

const log::Module kLog{"corvane::gfx::png"};
constexpr uint32_t kRgbaBytes = 4;

struct MemoryReader {
  const uint8_t* data = nullptr;
  size_t size = 0, position = 0;
};

void read_callback(png_structp png, png_bytep destination, size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (r->size - r->position < length) png_error(png, "unexpected end of data");
  std::memcpy(destination, r->data + r->position, length);
  r->position += length;
}

// libpng's own texts stay out of the log; our error line says what failed. The error handler
// must not return.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

enum class Step { kOk, kError, kNoHeader };

struct Header {
  png_uint_32 width = 0, height = 0;
  size_t row_bytes = 0;
};

// The two functions that set libpng's return point. Everything a longjmp crosses or leaves
// behind here is plain data: the caller's vectors are neither created nor resized while libpng
// may jump, so the jump skips no destructor and leaves no half-changed object.
Step read_header(png_structp png, png_infop info, Header* out) {
  if (setjmp(png_jmpbuf(png))) return Step::kError;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0, compression = 0, filter = 0;
  if (!png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, &compression, &filter))
    return Step::kNoHeader;
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_expand(png);
  png_set_strip_16(png);
  // Adam7 images are read through all seven passes into whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = width;
  out->height = height;
  out->row_bytes = png_get_rowbytes(png, info);
  return Step::kOk;
}

Step read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return Step::kError;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return Step::kOk;
}

}  // namespace

LoadedImage decode(std::span<const uint8_t> bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &on_error, &on_warning);
  if (!png) {
    log::error(kLog, "png_create_read_struct failed");
    return {};
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    log::error(kLog, "png_create_info_struct failed");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return {};
  }
  // libpng refuses larger headers itself, before it allocates anything for the rows.
  const uint32_t limit = image_side_limit();
  png_set_user_limits(png, limit, limit);
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  png_set_read_fn(png, &reader, &read_callback);

  Header header;
  Step step = read_header(png, info, &header);
  LoadedImage image;
  std::vector<png_bytep> rows;
  if (step == Step::kOk) {
    // Every transform ends in 8-bit RGBA; anything else is a libpng we do not know.
    if (header.width == 0 || header.height == 0 || header.width > limit || header.height > limit ||
        header.row_bytes != size_t{header.width} * kRgbaBytes) {
      step = Step::kError;
    } else {
      image.data.resize(header.row_bytes * header.height);
      rows.resize(header.height);
      for (size_t r = 0; r < rows.size(); ++r) rows[r] = image.data.data() + r * header.row_bytes;
      step = read_rows(png, rows.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (step == Step::kNoHeader) {
    log::error(kLog, "libpng unable to read IHDR");
    return {};
  }
  if (step == Step::kError) {
    log::error(kLog, "libpng encountered an error");
    return {};
  }
  image.format = kRGBA8Unorm;
  image.width = header.width;
  image.height = header.height;
  image.mip_count = 1;
  return image;
}

LoadedImage load_file(const std::filesystem::path& path) {
  // A PNG of the largest texture this reader decodes, stored without compression, with room
  // for its chunk framing: anything longer is no replacement texture.
  constexpr uint64_t kMaxPngFileBytes = uint64_t(gx::kMaxTextureSide) * gx::kMaxTextureSide * 4 * 2;
  const std::optional<std::vector<uint8_t>> bytes = fs::read_file(path, kMaxPngFileBytes);
  if (!bytes) {
    log::error(kLog, "failed to open file: {} ({})", zarn::printable_path(path), sdl::error());
    return {};
  }
  return decode(*bytes);
}

}  // namespace corvane::gfx::png
