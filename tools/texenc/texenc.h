// Test-texture encoder: plain RGBA8 pixels into GX texel data in the console's tiled layouts
// (and the platform's linear formats), so tests can build fixtures whose decoded values they
// know. Pure functions; any thread.
//
// Input: the pixels of every level, level after level, rows tightly packed, 4 bytes (R, G, B, A)
// a texel; the level sizes halve as on the console (a side of 1 stays 1). Intensity formats take
// the red channel; colour-indexed formats take the index from red (CI14X2: red | green << 8).
// Channels narrower than 8 bits are rounded to the nearest value that widens back.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::texenc {

// GX texture formats this encoder writes: 0-6, 8-10, 14 and 0x41, 0x43, 0x46, 0x4E.
bool encodable(uint32_t format);
// The format number of a name ("I4", "RGB5A3", "CMPR", "CI8", "BC1_PC", ... or a decimal number).
std::optional<uint32_t> format_from_name(std::string_view name);

// Texels in all levels of a w x h chain of that many levels.
uint64_t chain_texels(uint32_t width, uint32_t height, uint32_t levels);

// Empty when the format is not encodable, a size is 0, or `rgba` is not chain_texels * 4 bytes.
std::vector<uint8_t> encode(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                            std::span<const uint8_t> rgba);

// One CMPR/BC1 block from 16 RGBA texels (row by row): c0, c1 as RGB565 and the 2-bit index of
// each texel (texel i at bits 2i). Blocks with a texel of alpha below 128 use the three-colour
// mode (c0 <= c1) and index 3 for those texels.
struct ColorBlock {
  uint16_t c0 = 0, c1 = 0;
  uint32_t indices = 0;
};
ColorBlock encode_color_block(const uint8_t rgba[64]);

// The command line: texenc FORMAT WIDTH HEIGHT LEVELS INPUT.rgba OUTPUT.bin. Returns the exit
// code (0 ok, 1 read or write error, 2 usage); messages go to `err`.
int run(int argc, const char* const* argv, std::string* err);

}  // namespace zarn::texenc
