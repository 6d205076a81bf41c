// PNG replacement images through libpng 1.6: every colour type and bit depth, interlaced or not,
// decoded to one level of 8-bit RGBA (grey spread to RGB, opaque alpha added where the image has
// none, palettes and transparency chunks expanded, 16-bit channels cut to their high bytes).
//
// Any thread; no state. Every failure is an invalid image and one error line on the logger
// "corvane::gfx::png". Sides above the device's 2D texture limit are refused (libpng's user
// limits are set to it) before any pixel memory is allocated, and truncated data is never read
// past its end. libpng's error return is a longjmp: the frames it crosses hold no C++ objects.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/texture/loaded_image.h"

namespace corvane::gfx::png {

LoadedImage decode(std::span<const uint8_t> bytes);
// Logs "failed to open file: {}" when the file cannot be read.
LoadedImage load_file(const std::filesystem::path& path);

}  // namespace corvane::gfx::png
