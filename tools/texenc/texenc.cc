/*
 * Encodes a chain of RGBA8 mip levels into one of several texture formats, as a library call and
 * as a command line. run checks the arguments and the file size and calls encode, which walks the
 * levels from large to small and passes each to encode_linear for formats from 0x41 up and to
 * encode_tiled otherwise. Both append to one output vector and share encode_color_block, which
 * reduces 4x4 texels to two colours and 16 two-bit indices; the callers differ in the byte and bit
 * order they write. Tiles and blocks that reach past a level's edge are filled with zero texels.
 */
#include "tools/texenc/texenc.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "portable/files.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::texenc {
namespace {

// Nearest n-bit value whose widening (bit replication) gives back 8 bits close to v.
uint32_t q5(uint32_t v) { return (v * 31 + 127) / 255; }
// Adding 127 before the division rounds to the nearest step: 128 gives 8191 / 255 = 32, where w6
// returns 130.
uint32_t q6(uint32_t v) { return (v * 63 + 127) / 255; }
uint32_t q4(uint32_t v) { return (v * 15 + 127) / 255; }
uint32_t q3(uint32_t v) { return (v * 7 + 127) / 255; }
// Repeating the top bits in the low ones maps the full range onto itself: 31 becomes 248 | 7 =
// 255, and 0 stays 0.
uint32_t w5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t w6(uint32_t v) { return (v << 2) | (v >> 4); }

// Red takes the top 5 bits, green 6, blue 5: (255, 128, 0) gives 0xF800 | 32 << 5 = 0xFC00.
uint16_t rgb565(const uint8_t* p) { return static_cast<uint16_t>(q5(p[0]) << 11 | q6(p[1]) << 5 | q5(p[2])); }
uint16_t rgb5a3(const uint8_t* p) {
  // Bit 15 marks an opaque texel with 5 bits per channel. Other alphas leave it clear and use 3
  // bits for alpha and 4 per channel, so alpha 254 still rounds to the full 7 but loses colour
  // precision.
  if (p[3] == 255) return static_cast<uint16_t>(0x8000 | q5(p[0]) << 10 | q5(p[1]) << 5 | q5(p[2]));
  return static_cast<uint16_t>(q3(p[3]) << 12 | q4(p[0]) << 8 | q4(p[1]) << 4 | q4(p[2]));
}

struct Tile {
  uint32_t width, height;
};
// The sizes make a tile 32 bytes: 8x8 at 4 bits, 8x4 at 8 bits, 4x4 at 16 bits. Format 6 has 32
// bits per texel and takes 64 bytes.
Tile tile_of(uint32_t f) {
  switch (f) {
    case 0: case 8: case 14: return {8, 8};
    case 1: case 2: case 9: return {8, 4};
    default: return {4, 4};
  }
}

// The texel at (x, y) of a level, or zeros outside it (the padding of partial tiles).
const uint8_t* texel(const uint8_t* level, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  return x < w && y < h ? level + (size_t{y} * w + x) * 4 : kZero;
}

// Copies a 4x4 block as RGBA8. Texels past the edge have alpha 0, so encode_color_block counts a
// partial block as one with transparency.
void encode_block_into(const uint8_t* level, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t out[64]) {
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t i = 0; i < 4; ++i) std::memcpy(out + (r * 4 + i) * 4, texel(level, w, h, x + i, y + r), 4);
}

// Tiles of one level of a tiled format.
void encode_tiled(uint32_t f, const uint8_t* level, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  const Tile t = tile_of(f);
  for (uint32_t ty = 0; ty < h; ty += t.height) {
    for (uint32_t tx = 0; tx < w; tx += t.width) {
      if (f == 14) {
        for (uint32_t sub = 0; sub < 4; ++sub) {
          uint8_t block[64];
          // Four 4x4 blocks fill the 8x8 tile in the order top left, top right, bottom left,
          // bottom right.
          encode_block_into(level, w, h, tx + (sub & 1) * 4, ty + (sub >> 1) * 4, block);
          const ColorBlock b = encode_color_block(block);
          zarn::be::append16(out, b.c0);
          zarn::be::append16(out, b.c1);
          for (uint32_t r = 0; r < 4; ++r) {
            uint32_t byte = 0;
            // b.indices holds texel 0 in its lowest bits, while this format wants the leftmost
            // texel in the highest bits of each row byte. A row with indices 0, 1, 2, 3 is held as
            // 0xE4 and written as 0x1B.
            for (uint32_t i = 0; i < 4; ++i) byte |= ((b.indices >> (2 * (r * 4 + i))) & 3) << (6 - 2 * i);
            out.push_back(static_cast<uint8_t>(byte));
          }
        }
        continue;
      }
      std::vector<uint8_t> gb;  // RGBA8: the G, B half follows the A, R half
      for (uint32_t r = 0; r < t.height; ++r) {
        for (uint32_t i = 0; i < t.width; ++i) {
          const uint8_t* p = texel(level, w, h, tx + i, ty + r);
          switch (f) {
            case 0:
            case 8: {
              // Format 0 scales red to 4 bits; format 8 holds palette indices, which must not be
              // scaled, so the low nibble is taken as it is.
              const uint32_t v = f == 0 ? q4(p[0]) : p[0] & 0xF;
              // The left texel goes into the high nibble. The right one joins the byte just
              // pushed, which works because these tiles have an even width.
              if (i % 2 == 0) out.push_back(static_cast<uint8_t>(v << 4));
              else out.back() |= static_cast<uint8_t>(v);
              break;
            }
            case 1: case 9: out.push_back(p[0]); break;
            case 2: out.push_back(static_cast<uint8_t>(q4(p[3]) << 4 | q4(p[0]))); break;
            case 3: out.push_back(p[3]); out.push_back(p[0]); break;
            case 4: zarn::be::append16(out, rgb565(p)); break;
            case 5: zarn::be::append16(out, rgb5a3(p)); break;
            case 6:
              out.push_back(p[3]);
              out.push_back(p[0]);
              gb.push_back(p[1]);
              gb.push_back(p[2]);
              break;
            // The palette index is split over red (low byte) and green (high byte), so red 0x34
            // and green 0x12 give 0x1234; the mask keeps 14 bits.
            case 10: zarn::be::append16(out, (p[0] | p[1] << 8) & 0x3FFF); break;
          }
        }
      }
      // gb is empty except for format 6, where it adds the second 32 bytes of the tile.
      out.insert(out.end(), gb.begin(), gb.end());
    }
  }
}

void encode_linear(uint32_t f, const uint8_t* level, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  if (f == 0x4E) {
    for (uint32_t by = 0; by < h; by += 4)
      for (uint32_t bx = 0; bx < w; bx += 4) {
        uint8_t block[64];
        encode_block_into(level, w, h, bx, by, block);
        const ColorBlock b = encode_color_block(block);
        // Here the colours and indices are little-endian, and texel 0 stays in the lowest bits, so
        // the indices need no reordering.
        const uint8_t bytes[8] = {static_cast<uint8_t>(b.c0), static_cast<uint8_t>(b.c0 >> 8),
                                  static_cast<uint8_t>(b.c1), static_cast<uint8_t>(b.c1 >> 8),
                                  static_cast<uint8_t>(b.indices), static_cast<uint8_t>(b.indices >> 8),
                                  static_cast<uint8_t>(b.indices >> 16), static_cast<uint8_t>(b.indices >> 24)};
        out.insert(out.end(), bytes, bytes + 8);
      }
    return;
  }
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const uint8_t* p = level + i * 4;
    // Rows follow each other without padding; the formats differ in which channels they keep: red,
    // red and alpha, or all four.
    if (f == 0x41) out.push_back(p[0]);
    else if (f == 0x43) out.insert(out.end(), {p[0], p[3]});
    else out.insert(out.end(), p, p + 4);
  }
}

// The palette a decoder derives from c0 and c1, as 8-bit RGB (alpha is implied by the mode).
void palette_of(uint16_t c0, uint16_t c1, int pal[4][3]) {
  const int a[3] = {int(w5(c0 >> 11)), int(w6((c0 >> 5) & 0x3F)), int(w5(c0 & 0x1F))};
  const int b[3] = {int(w5(c1 >> 11)), int(w6((c1 >> 5) & 0x3F)), int(w5(c1 & 0x1F))};
  for (int c = 0; c < 3; ++c) {
    pal[0][c] = a[c];
    pal[1][c] = b[c];
    // The order of c0 and c1 selects the mode. With channel values 255 and 0 the four-colour mode
    // adds 1275 >> 3 = 159 and 765 >> 3 = 95; the other mode adds the average 127, and its entry 3
    // is the transparent one.
    if (c0 > c1) {
      pal[2][c] = (5 * a[c] + 3 * b[c]) >> 3;
      pal[3][c] = (3 * a[c] + 5 * b[c]) >> 3;
    } else {
      pal[2][c] = pal[3][c] = (a[c] + b[c]) >> 1;
    }
  }
}

}  // namespace

ColorBlock encode_color_block(const uint8_t rgba[64]) {
  bool transparent = false;
  for (int i = 0; i < 16; ++i) transparent |= rgba[i * 4 + 3] < 128;
  // Endpoints: the two opaque texels farthest apart.
  int best = -1, e0 = -1, e1 = -1;
  for (int i = 0; i < 16; ++i) {
    if (rgba[i * 4 + 3] < 128) continue;
    // Starting at j = i lets a lone opaque texel pair with itself: its distance 0 still beats the
    // initial -1, so e0 is negative only if no texel is opaque.
    for (int j = i; j < 16; ++j) {
      if (rgba[j * 4 + 3] < 128) continue;
      int d = 0;
      for (int c = 0; c < 3; ++c) d += (rgba[i * 4 + c] - rgba[j * 4 + c]) * (rgba[i * 4 + c] - rgba[j * 4 + c]);
      if (d > best) best = d, e0 = i, e1 = j;
    }
  }
  ColorBlock b;
  if (e0 < 0) {  // every texel transparent
    b.indices = 0xFFFFFFFFu;
    return b;
  }
  uint16_t c0 = rgb565(rgba + e0 * 4), c1 = rgb565(rgba + e1 * 4);
  // Four colours need c0 > c1, three colours and transparency c0 <= c1.
  if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  if (!transparent && c0 == c1) {
    // One colour: nudge an endpoint so the block stays in four-colour mode without changing c0.
    if (c1 > 0) --c1;
    else ++c0;
  }
  b.c0 = c0;
  b.c1 = c1;
  int pal[4][3];
  palette_of(c0, c1, pal);
  for (int i = 0; i < 16; ++i) {
    uint32_t index = 3;
    // Index 3 is reserved for transparent texels in a block that has any, so its opaque texels
    // choose among the first three entries.
    if (!(transparent && rgba[i * 4 + 3] < 128)) {
      int least = 1 << 30;
      for (uint32_t k = 0; k < (transparent ? 3u : 4u); ++k) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (rgba[i * 4 + c] - pal[k][c]) * (rgba[i * 4 + c] - pal[k][c]);
        // On a tie the lower index wins.
        if (d < least) least = d, index = k;
      }
    }
    b.indices |= index << (2 * i);
  }
  return b;
}

bool encodable(uint32_t f) {
  return f <= 6 || (f >= 8 && f <= 10) || f == 14 || f == 0x41 || f == 0x43 || f == 0x46 || f == 0x4E;
}

std::optional<uint32_t> format_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, uint32_t> kNames[] = {
      {"I4", 0},  {"I8", 1},      {"IA4", 2},  {"IA8", 3},       {"RGB565", 4},   {"RGB5A3", 5},   {"RGBA8", 6},
      {"CI4", 8}, {"CI8", 9},     {"CI14X2", 10}, {"CMPR", 14}, {"R8_PC", 0x41}, {"RG8_PC", 0x43}, {"RGBA8_PC", 0x46},
      {"BC1_PC", 0x4E}};
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  uint32_t v = 0;
  // A decimal number works as well, so 14 equals CMPR and 65 equals R8_PC. 0x41 is refused,
  // because from_chars takes no prefix and stops at the x.
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (ec == std::errc() && end == name.data() + name.size() && encodable(v)) return v;
  return std::nullopt;
}

uint64_t chain_texels(uint32_t width, uint32_t height, uint32_t levels) {
  uint64_t n = 0;
  // Sides halve per level and stop at 1: 8x2 with 3 levels is 16 + 4 + 2 = 22 texels. The bound of
  // 32 keeps the shift below the width of the type, beyond which it is undefined.
  for (uint32_t i = 0; i < levels && i < 32; ++i) n += uint64_t{std::max(1u, width >> i)} * std::max(1u, height >> i);
  return n;
}

// Returns an empty vector for an unknown format, a zero side, a bad level count or pixels that do
// not match the chain exactly, so the loops below need no bounds checks on the input.
std::vector<uint8_t> encode(uint32_t f, uint32_t width, uint32_t height, uint32_t levels, std::span<const uint8_t> rgba) {
  std::vector<uint8_t> out;
  if (!encodable(f) || width == 0 || height == 0 || levels == 0 || levels > 32 ||
      rgba.size() != chain_texels(width, height, levels) * 4)
    return out;
  const uint8_t* level = rgba.data();
  for (uint32_t i = 0; i < levels; ++i) {
    const uint32_t w = std::max(1u, width >> i), h = std::max(1u, height >> i);
    if (f >= 0x41) encode_linear(f, level, w, h, out);
    else encode_tiled(f, level, w, h, out);
    // The input is packed, so it advances by the real level size even where the output was padded
    // to whole tiles.
    level += size_t{w} * h * 4;
  }
  return out;
}

int run(int argc, const char* const* argv, std::string* err) {
  // Accepts a number only if it spans the whole argument, so 12x, a sign or an empty string fails.
  auto number = [](const char* s, uint32_t* v) {
    const std::string_view t(s);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *v);
    return ec == std::errc() && end == t.data() + t.size();
  };
  uint32_t w = 0, h = 0, levels = 0;
  const std::optional<uint32_t> f = argc == 7 ? format_from_name(argv[1]) : std::nullopt;
  // f is empty unless there are exactly six arguments, and testing it first keeps argv from being
  // read past its end. 14 levels take a side of 8192 = 2^13 down to 1.
  if (!f || !number(argv[2], &w) || !number(argv[3], &h) || !number(argv[4], &levels) || w == 0 || h == 0 ||
      w > 8192 || h > 8192 || levels == 0 || levels > 14) {
    *err = "usage: texenc FORMAT WIDTH HEIGHT LEVELS INPUT.rgba OUTPUT.bin\n"
           "  FORMAT: I4 I8 IA4 IA8 RGB565 RGB5A3 RGBA8 CI4 CI8 CI14X2 CMPR R8_PC RG8_PC RGBA8_PC BC1_PC\n"
           "  sides 1-8192, levels 1-14; INPUT holds the RGBA8 pixels of every level\n";
    return 2;
  }
  auto pixels = zarn::sys::read_file(argv[5]);
  if (!pixels) {
    *err = std::string("texenc: cannot read ") + argv[5] + "\n";
    return 1;
  }
  // encode would answer a wrong size with an empty result, so it is checked here, where both byte
  // counts can be reported.
  if (pixels->size() != chain_texels(w, h, levels) * 4) {
    *err = std::string("texenc: ") + argv[5] + " holds " + std::to_string(pixels->size()) + " bytes, the chain needs " +
           std::to_string(chain_texels(w, h, levels) * 4) + "\n";
    return 1;
  }
  const std::vector<uint8_t> bytes = encode(*f, w, h, levels, *pixels);
  std::string error;
  if (!zarn::sys::replace_file(argv[6], bytes, &error)) {
    *err = std::string("texenc: cannot write ") + argv[6] + ": " + error + "\n";
    return 1;
  }
  return 0;
}

}  // namespace zarn::texenc
