// The program's own minimal PNG writer for EFB captures: 8-bit RGBA, no filter, the image in
// stored (uncompressed) deflate blocks, so a capture costs one pass over its pixels. The file
// is written under a temporary name and takes its own only when every byte was written.
// Any thread; the caller owns the pixels.
#pragma once
#include <cstdint>
#include <string>

#include "portable/files.h"

namespace zarn::gx {

// `pixels`: `height` rows of `width` RGBA texels, `stride` bytes apart. False (no file at
// `path`, `error` says why when given) for a null path or pixels, an empty image, an image too
// large for one PNG stream, or a failed write (with the system's reason).
bool write_png(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               std::string* error = nullptr);
// One chunk: length, type, data, CRC-32 of type and data. False when a write fell short, with
// the system's reason in `error` when given.
bool write_png_chunk(sys::PendingFile& file, const char type[4], const uint8_t* data, uint32_t length,
                     std::string* error = nullptr);

}  // namespace zarn::gx
