/*
 * Untiles and widens texel data into tightly packed rows, level after level. convert_texture
 * checks the format and size, clamps the level count, and either returns without data for a direct
 * upload or fills a zeroed buffer. In the second case decode_level picks a row decoder and hands
 * back the source position where the next level starts, or null to stop. Indexed formats come out
 * as 16-bit indices, which make_tlut_texture joins with the colours from convert_tlut. Mip
 * detection runs last because it compares finished RGBA8 levels.
 */
#include "platform/texture/decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/game_data_log.h"
#include "portable/byte_order.h"

namespace corvane::gfx {
namespace {

static_assert(std::endian::native == std::endian::little, "texels are written as little-endian words");

log::GameDataLog g_bad_format{"convert_texture: unknown texture format {}"};
log::GameDataLog g_bad_size{"convert_texture: texture size {}x{} is above the largest accepted side"};
log::GameDataLog g_bad_tlut{"convert_tlut: unsupported tlut format {}"};

// ---- Channel widening ---------------------------------------------------------------------------
constexpr uint32_t w5(uint32_t v) { return (v << 3) | (v >> 2); }
// Copying the top bits into the freed low bits maps the full range exactly: 63 becomes 252 | 3 =
// 255, and 0 stays 0.
constexpr uint32_t w6(uint32_t v) { return (v << 2) | (v >> 4); }
constexpr uint32_t w4(uint32_t v) { return v * 17; }
// Three bits need two copies to fill a byte: 7 becomes 224 | 28 | 3 = 255, and 5 becomes 160 | 20
// | 2 = 182.
constexpr uint32_t w3(uint32_t v) { return (v << 5) | (v << 2) | (v >> 1); }
// Red sits in the low byte, so a little-endian store puts R, G, B, A in memory order. Nothing is
// masked here: an argument above 255 would spill into the next channel.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
constexpr uint32_t gray(uint32_t i, uint32_t a) { return i * 0x010101u | a << 24; }
inline uint32_t be16(const uint8_t* p) { return zarn::portable::load_be16(p); }

// The red field is not masked, so v must fit in 16 bits.
constexpr uint32_t from_rgb565(uint32_t v) { return rgba(w5(v >> 11), w6((v >> 5) & 0x3F), w5(v & 0x1F), 255); }
// The top bit picks the layout of each texel: set means opaque 5-bit channels, clear means 3-bit
// alpha over 4-bit channels. So 0x8000 is opaque black, while 0x0FFF is white with alpha 0.
constexpr uint32_t from_rgb5a3(uint32_t v) {
  if (v & 0x8000) return rgba(w5((v >> 10) & 0x1F), w5((v >> 5) & 0x1F), w5(v & 0x1F), 255);
  return rgba(w4((v >> 8) & 0xF), w4((v >> 4) & 0xF), w4(v & 0xF), w3((v >> 12) & 7));
}
// IA8 as a big-endian word: alpha in the high byte, intensity in the low byte.
constexpr uint32_t from_ia8(uint32_t v) { return gray(v & 0xFF, v >> 8); }

// Every 16-bit IA8, RGB565 and RGB5A3 value widened once: a load is cheaper than the shifts.
struct WideTables {
  // Indexed directly by the 16-bit texel word. Each table takes 256 KiB, 768 KiB together.
  uint32_t ia8[65536], rgb565[65536], rgb5a3[65536];
  WideTables() {
    for (uint32_t v = 0; v < 65536; ++v) ia8[v] = from_ia8(v), rgb565[v] = from_rgb565(v), rgb5a3[v] = from_rgb5a3(v);
  }
};
// The tables are built on the first call, and C++ makes that initialisation thread-safe. Later
// calls share the same read-only data.
const WideTables& wide() {
  static const WideTables tables;
  return tables;
}

// ---- Tile walking --------------------------------------------------------------------------------
// Calls row(tile, row index, dst, texels) for the visible part of every texel row of every tile
// of one level; partial tiles consume their whole size. Returns the source position after the level, or
// null when the source ended inside it (what was read so far is kept).
template <uint32_t TW, uint32_t TH, uint32_t TileBytes, typename Row>
const uint8_t* walk_tiles(const uint8_t* src, const uint8_t* end, uint32_t w, uint32_t h, uint8_t* out_level,
                          uint32_t texel_bytes, Row row) {
  // Whole tiles pass their width as a constant, so the row loops unroll.
  constexpr std::integral_constant<uint32_t, TW> kWhole{};
  for (uint32_t ty = 0; ty < h; ty += TH) {
    const uint32_t rows = std::min(TH, h - ty);
    for (uint32_t tx = 0; tx < w; tx += TW) {
      // The whole tile must be present before a row is read, since the row callbacks do no bounds
      // checks of their own. A tile cut short is therefore dropped entirely, not decoded in part.
      if (end - src < static_cast<ptrdiff_t>(TileBytes)) return nullptr;
      // The output has no row padding, so the pitch is the level width itself. Widening ty to
      // size_t first keeps the product out of 32-bit arithmetic.
      uint8_t* d = out_level + (size_t{ty} * w + tx) * texel_bytes;
      const size_t pitch = size_t{w} * texel_bytes;
      if (rows == TH && w - tx >= TW) {
        for (uint32_t r = 0; r < TH; ++r) row(src, r, d + r * pitch, kWhole);
      } else {
        // Edge tiles pass a runtime count, which keeps writes inside the level: at width 13 with
        // 8-texel tiles, the second tile writes 5 texels per row.
        const uint32_t n = std::min(TW, w - tx);
        for (uint32_t r = 0; r < rows; ++r) row(src, r, d + r * pitch, n);
      }
      // Clipped tiles still advance by their full size, because the source stores the padding: a
      // 13x11 level of 8x8 tiles uses 2 x 2 tiles, 128 bytes.
      src += TileBytes;
    }
  }
  return src;
}

// memcpy allows any alignment of d and compiles to a plain store.
void store(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }
void store16(uint8_t* d, uint16_t v) { std::memcpy(d, &v, 2); }

// The four colours of a CMPR or BC1 block. `bc1` selects transparent black for colour 3 of the
// three-colour mode; CMPR keeps the average colour there with alpha 0.
void block_palette(uint32_t c0, uint32_t c1, bool bc1, uint32_t p[4]) {
  const uint32_t r0 = w5(c0 >> 11), g0 = w6((c0 >> 5) & 0x3F), b0 = w5(c0 & 0x1F);
  const uint32_t r1 = w5(c1 >> 11), g1 = w6((c1 >> 5) & 0x3F), b1 = w5(c1 & 0x1F);
  p[0] = rgba(r0, g0, b0, 255);
  p[1] = rgba(r1, g1, b1, 255);
  // The raw 16-bit words are compared, not the widened colours, so the order of the two endpoints
  // carries the mode. With c0 red (0xF800) and c1 blue (0x001F), colour 2 is (159, 0, 95): 5 * 255
  // >> 3 and 3 * 255 >> 3.
  if (c0 > c1) {
    p[2] = rgba((5 * r0 + 3 * r1) >> 3, (5 * g0 + 3 * g1) >> 3, (5 * b0 + 3 * b1) >> 3, 255);
    p[3] = rgba((3 * r0 + 5 * r1) >> 3, (3 * g0 + 5 * g1) >> 3, (3 * b0 + 5 * b1) >> 3, 255);
  } else {
    // Built with alpha 0 so that colour 3 can use it as it is; colour 2 only adds the opaque
    // alpha.
    const uint32_t avg = rgba((r0 + r1) >> 1, (g0 + g1) >> 1, (b0 + b1) >> 1, 0);
    p[2] = avg | 0xFF000000u;
    p[3] = bc1 ? 0 : avg;
  }
}

// One 4x4 CMPR sub-block at texel (x, y) of a level.
void cmpr_sub_block(const uint8_t* s, uint8_t* level, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  // Sub-blocks in the padding of an edge tile are skipped. This has to come before the
  // subtractions below, which would wrap around for x > w or y > h.
  if (x >= w || y >= h) return;
  uint32_t p[4];
  block_palette(be16(s), be16(s + 2), false, p);
  const uint32_t n = std::min(4u, w - x), rows = std::min(4u, h - y);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t bits = s[4 + r];
    uint8_t* d = level + (size_t{y + r} * w + x) * 4;
    // The leftmost texel is in the top two bits of the row byte: 0xC0 gives index 3 for texel 0
    // and index 0 for the other three.
    for (uint32_t i = 0; i < n; ++i) store(d + i * 4, p[(bits >> (6 - 2 * i)) & 3]);
  }
}

// A tile is 8x8 texels in 32 bytes: four 8-byte sub-blocks, ordered top left, top right, bottom
// left, bottom right. A level smaller than a tile still uses all 32 bytes, so an 8x4 level reads
// the upper two sub-blocks and passes over the rest.
const uint8_t* decode_cmpr(const uint8_t* src, const uint8_t* end, uint32_t w, uint32_t h, uint8_t* level) {
  for (uint32_t ty = 0; ty < h; ty += 8) {
    for (uint32_t tx = 0; tx < w; tx += 8) {
      if (end - src < 32) return nullptr;
      cmpr_sub_block(src, level, w, h, tx, ty);
      cmpr_sub_block(src + 8, level, w, h, tx + 4, ty);
      cmpr_sub_block(src + 16, level, w, h, tx, ty + 4);
      cmpr_sub_block(src + 24, level, w, h, tx + 4, ty + 4);
      src += 32;
    }
  }
  return src;
}

// Unlike CMPR, the 4x4 blocks follow each other in plain row order, with no 8x8 grouping.
const uint8_t* decode_bc1(const uint8_t* src, const uint8_t* end, uint32_t w, uint32_t h, uint8_t* level) {
  for (uint32_t by = 0; by < h; by += 4) {
    for (uint32_t bx = 0; bx < w; bx += 4) {
      if (end - src < 8) return nullptr;
      uint32_t p[4];
      // The endpoints are little-endian here, where CMPR has them big-endian.
      block_palette(src[0] | src[1] << 8, src[2] | src[3] << 8, true, p);
      uint32_t bits;
      std::memcpy(&bits, src + 4, 4);
      const uint32_t n = std::min(4u, w - bx), rows = std::min(4u, h - by);
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* d = level + (size_t{by + r} * w + bx) * 4;
        // The index bits run the other way from CMPR, first texel lowest: texel 2 of row 1 is at
        // bit 2 * (4 + 2) = 12.
        for (uint32_t i = 0; i < n; ++i) store(d + i * 4, p[(bits >> (2 * (4 * r + i))) & 3]);
      }
      src += 8;
    }
  }
  return src;
}

// One level of a tiled format into `level` (4 bytes a texel, or 2 for the indexed formats).
const uint8_t* decode_level(uint32_t f, const uint8_t* s, const uint8_t* e, uint32_t w, uint32_t h, uint8_t* level) {
  using namespace gx;
  switch (f) {
    case GX_TF_I4:
      return walk_tiles<8, 8, 32>(s, e, w, h, level, 4, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        // Two texels share a byte, the even one in the high nibble, so a row of 8 takes 4 bytes.
        const uint8_t* r = t + y * 4;
                for (uint32_t i = 0; i < n; ++i) {
          const uint32_t v = i & 1 ? r[i >> 1] & 0xF : r[i >> 1] >> 4;
          // Intensity formats copy the value into alpha as well, so 0 decodes to transparent
          // black.
          store(d + i * 4, w4(v) * 0x01010101u);
        }
      });
    case GX_TF_I8:
      return walk_tiles<8, 4, 32>(s, e, w, h, level, 4, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                for (uint32_t i = 0; i < n; ++i) store(d + i * 4, r[i] * 0x01010101u);
      });
    case GX_TF_IA4:
      return walk_tiles<8, 4, 32>(s, e, w, h, level, 4, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                for (uint32_t i = 0; i < n; ++i) store(d + i * 4, gray(w4(r[i] & 0xF), w4(r[i] >> 4)));
      });
    case GX_TF_IA8:
      return walk_tiles<4, 4, 32>(s, e, w, h, level, 4, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                for (uint32_t i = 0; i < n; ++i) store(d + i * 4, from_ia8(be16(r + 2 * i)));
      });
    case GX_TF_RGB565:
      // Capturing the table pointer calls wide() once per level instead of once per texel. A
      // 16-bit word cannot index past the 65536 entries.
      return walk_tiles<4, 4, 32>(s, e, w, h, level, 4, [lut = wide().rgb565](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                for (uint32_t i = 0; i < n; ++i) store(d + i * 4, lut[be16(r + 2 * i)]);
      });
    case GX_TF_RGB5A3:
      return walk_tiles<4, 4, 32>(s, e, w, h, level, 4, [lut = wide().rgb5a3](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                for (uint32_t i = 0; i < n; ++i) store(d + i * 4, lut[be16(r + 2 * i)]);
      });
    case GX_TF_RGBA8:
      // Each texel row has its A, R pairs at 8 * row and its G, B pairs 32 bytes further on.
      return walk_tiles<4, 4, 64>(s, e, w, h, level, 4, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* ar = t + y * 8;
        const uint8_t* gb = ar + 32;
#if defined(__SSE2__)
        // n is an integral_constant for whole tiles and a uint32_t for clipped ones. The vector
        // path writes four texels at once, so on a clipped row it would run over into the
        // neighbouring texels or past the buffer.
        if constexpr (!std::is_same_v<decltype(n), uint32_t>) {
          // Interleaved 16-bit pairs give A R G B per texel; rotating each word by 8 gives R G B A.
          const __m128i argb = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ar)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gb)));
          // A is the low byte of each lane: the right shift brings R down to the bottom and the
          // left shift moves A to the top. The store is unaligned because d can start at any
          // texel.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_srli_epi32(argb, 8), _mm_slli_epi32(argb, 24)));
          return;
        }
#endif
        for (uint32_t i = 0; i < n; ++i) store(d + i * 4, rgba(ar[2 * i + 1], gb[2 * i], gb[2 * i + 1], ar[2 * i]));
      });
    case GX_TF_CI4:
      // Indices are widened to 16 bits even from 4, so the palette step handles a single index
      // size.
      return walk_tiles<8, 8, 32>(s, e, w, h, level, 2, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 4;
                for (uint32_t i = 0; i < n; ++i) store16(d + i * 2, i & 1 ? r[i >> 1] & 0xF : r[i >> 1] >> 4);
      });
    case GX_TF_CI8:
      return walk_tiles<8, 4, 32>(s, e, w, h, level, 2, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                for (uint32_t i = 0; i < n; ++i) store16(d + i * 2, r[i]);
      });
    case GX_TF_CI14X2:
      return walk_tiles<4, 4, 32>(s, e, w, h, level, 2, [](const uint8_t* t, uint32_t y, uint8_t* d, auto n) {
        const uint8_t* r = t + y * 8;
                // The top two bits are not part of the index: 0xC005 gives 5. The largest result,
                // 0x3FFF, stays positive in a signed 16-bit texel.
                for (uint32_t i = 0; i < n; ++i) store16(d + i * 2, be16(r + 2 * i) & 0x3FFF);
      });
    case GX_TF_CMPR: return decode_cmpr(s, e, w, h, level);
    case GX_TF_BC1_PC: return decode_bc1(s, e, w, h, level);
    default: return nullptr;
  }
}

}  // namespace
}  // namespace corvane::gfx

namespace corvane::gfx {
namespace {

const log::Module kLog{"corvane::gfx"};

uint32_t texel_bytes_of(uint32_t gx_format) { return gx::is_color_indexed(gx_format) ? 2 : 4; }

// Expands linear R8 (v) or RG8 (i, a) texels to RGBA8 for devices without component swizzles.
void expand_linear(uint32_t gx_format, std::span<const uint8_t> src, uint64_t texels, uint8_t* out) {
  const uint32_t step = gx_format == gx::GX_TF_R8_PC ? 1 : 2;
  // Only whole source texels are read, so an odd trailing byte of RG8 data is ignored. Texels past
  // the source are left untouched, which is why the caller zeroes the buffer first.
  texels = std::min<uint64_t>(texels, src.size() / step);
  for (uint64_t i = 0; i < texels; ++i) {
    const uint8_t* s = src.data() + i * step;
    store(out + i * 4, step == 1 ? s[0] * 0x01010101u : gray(s[0], s[1]));
  }
}

}  // namespace

uint64_t chain_texels(uint32_t width, uint32_t height, uint32_t mip_count) {
  // Without this clamp, extra levels would each add another 1x1 texel, and a shift by 32 or more
  // would be undefined.
  mip_count = std::min(mip_count, gx::max_mip_levels(width, height));
  uint64_t n = 0;
  for (uint32_t i = 0; i < mip_count; ++i) n += uint64_t{std::max(1u, width >> i)} * std::max(1u, height >> i);
  return n;
}

ConvertedTexture convert_texture(uint32_t f, uint32_t width, uint32_t height, uint32_t mip_count,
                                 std::span<const uint8_t> source) {
  ConvertedTexture out;
  if (!gx::is_texture_format(f)) {
    g_bad_format.report(kLog, gx::GXTexFmt(f));
    return out;
  }
  // Refusing these sizes before the allocation bounds the memory a bad header can ask for, and
  // keeps zero sides out of the mip arithmetic.
  if (width == 0 || height == 0 || width > gx::kMaxTextureSide || height > gx::kMaxTextureSide) {
    g_bad_size.report(kLog, width, height);
    return out;
  }
  out.format = webgpu_format_for(f);
  out.width = width;
  out.height = height;
  // Clamped before the buffer is sized, so the allocation, the level loop and the reported count
  // agree.
  out.mip_count = gx::clamp_mip_levels(mip_count, width, height);
  const uint64_t texels = chain_texels(width, height, out.mip_count);
  switch (f) {
    case gx::GX_TF_RGBA8_PC: return out;
    case gx::GX_TF_R8_PC:
    case gx::GX_TF_RG8_PC:
      if (out.format != kRGBA8Unorm) return out;  // the view swizzles: upload as it is
      out.data.assign(texels * 4, 0);
      expand_linear(f, source, texels, out.data.data());
      return out;
    case gx::GX_TF_BC1_PC:
      // Blocks go up unchanged when the chosen format is BC1; otherwise they are decoded to RGBA8
      // below.
      if (out.format == kBC1RGBAUnorm) return out;
      break;
    default: break;
  }
  const uint32_t tb = texel_bytes_of(f);
  out.data.assign(texels * tb, 0);
  const uint8_t* s = source.data();
  const uint8_t* e = s + source.size();
  uint8_t* level = out.data.data();
  // A null s, from a short source or an empty span without storage, ends the loop and leaves the
  // remaining levels zero.
  for (uint32_t i = 0; i < out.mip_count && s; ++i) {
    const uint32_t w = std::max(1u, width >> i), h = std::max(1u, height >> i);
    s = decode_level(f, s, e, w, h, level);
    // Output advances by visible texels, while s advances by whole tiles, so the two positions
    // must be tracked separately.
    level += size_t{w} * h * tb;
  }
  // Differences between palette indices say nothing about colour, so indexed textures are tested
  // in make_tlut_texture once the palette is applied.
  if (out.mip_count >= 2 && !gx::is_color_indexed(f)) out.custom_mips = detect_custom_mips(width, height, out.mip_count, out.data);
  return out;
}

ConvertedTexture convert_tlut(uint32_t texture_format, uint32_t entry_count, std::span<const uint8_t> source) {
  ConvertedTexture out;
  // The range test relies on IA8, RGB565 and RGB5A3 having consecutive values. It also lets the
  // last branch of the conversion below assume RGB5A3.
  if (texture_format < gx::GX_TF_IA8 || texture_format > gx::GX_TF_RGB5A3) {
    g_bad_tlut.report(kLog, texture_format);
    return out;
  }
  out.format = kRGBA8Unorm;
  out.width = entry_count;
  out.height = 1;
  out.mip_count = 1;
  out.data.assign(size_t{entry_count} * 4, 0);
  // Entries missing from a short source stay zero, that is transparent black.
  const uint32_t n = std::min<uint64_t>(entry_count, source.size() / 2);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = be16(source.data() + 2 * i);
    const uint32_t c = texture_format == gx::GX_TF_IA8      ? from_ia8(v)
                       : texture_format == gx::GX_TF_RGB565 ? from_rgb565(v)
                                                            : from_rgb5a3(v);
    store(out.data.data() + i * 4, c);
  }
  return out;
}

// Expects a colour-indexed texture_format, since the converted data is read as two bytes per
// texel.
ConvertedTexture make_tlut_texture(uint32_t texture_format, uint32_t width, uint32_t height, uint32_t mip_count,
                                   std::span<const uint8_t> texels, uint32_t tlut_format, uint16_t entry_count,
                                   std::span<const uint8_t> tlut) {
  ConvertedTexture indices = convert_texture(texture_format, width, height, mip_count, texels);
  if (indices.data.empty()) return {};
  const ConvertedTexture colors = convert_tlut(gx::tlut_texture_format(tlut_format), entry_count, tlut);
  // The format is tested rather than the data: a palette of zero entries is valid but empty, and
  // turns every texel into transparent black.
  if (colors.format == 0) return {};
  ConvertedTexture out;
  out.format = kRGBA8Unorm;
  out.width = width;
  out.height = height;
  out.mip_count = indices.mip_count;
  const size_t n = indices.data.size() / 2;
  out.data.resize(n * 4);
  const uint8_t* idx = indices.data.data();
  const uint32_t* pal = reinterpret_cast<const uint32_t*>(colors.data.data());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t k = idx[2 * i] | idx[2 * i + 1] << 8;
    // The bound check protects the palette read, as CI8 texels can hold 255 over a two-entry
    // palette.
    store(out.data.data() + i * 4, k < entry_count ? pal[k] : 0);
  }
  out.custom_mips = detect_custom_mips(width, height, out.mip_count, out.data);
  return out;
}

bool detect_custom_mips(uint32_t width, uint32_t height, uint32_t mip_count, std::span<const uint8_t> rgba8) {
  mip_count = std::min(mip_count, gx::max_mip_levels(width, height));
  // The size check keeps the reads of supplied levels below in bounds, and at least two levels
  // avoid a division by zero at the end.
  if (mip_count < 2 || rgba8.size() < chain_texels(width, height, mip_count) * 4) return false;
  // The reference chain: each level box-filtered from the previous reference level.
  std::vector<uint8_t> reference(rgba8.begin(), rgba8.begin() + size_t{width} * height * 4), next;
  uint32_t rw = width, rh = height;
  size_t offset = reference.size();
  float total = 0;
  for (uint32_t k = 1; k < mip_count; ++k) {
    const uint32_t lw = std::max(1u, width >> k), lh = std::max(1u, height >> k);
    next.assign(size_t{lw} * lh * 4, 0);
    for (uint32_t y = 0; y < lh; ++y) {
      // Clamping repeats the last row when the previous level is one row high, so both samples
      // come from row 0. With an odd height of 5, the two new rows use rows 0 to 3 and row 4 does
      // not contribute.
      const uint32_t y0 = std::min(2 * y, rh - 1), y1 = std::min(2 * y + 1, rh - 1);
      for (uint32_t x = 0; x < lw; ++x) {
        const uint32_t x0 = std::min(2 * x, rw - 1), x1 = std::min(2 * x + 1, rw - 1);
        for (uint32_t c = 0; c < 4; ++c) {
          const uint32_t sum = reference[(size_t{y0} * rw + x0) * 4 + c] + reference[(size_t{y0} * rw + x1) * 4 + c] +
                               reference[(size_t{y1} * rw + x0) * 4 + c] + reference[(size_t{y1} * rw + x1) * 4 + c];
          // Adding 2 before the shift rounds to nearest, halves upward: a sum of 10 gives 3.
          next[(size_t{y} * lw + x) * 4 + c] = static_cast<uint8_t>((sum + 2) >> 2);
        }
      }
    }
    double squares = 0;
    const uint8_t* supplied = rgba8.data() + offset;
    for (size_t i = 0; i < next.size(); ++i) {
      const double d = static_cast<double>(supplied[i]) - next[i];
      squares += d * d;
    }
    // Dividing by 2.56 turns the RMS of byte differences into roughly a percentage. Opaque red
    // against opaque green differs by 255 in two of four channels: RMS 180.3, or 70.4.
    total += static_cast<float>(std::sqrt(squares / next.size()) / 2.56);
    offset += next.size();
    // The level just built becomes the source of the next one, so the reference depends on level 0
    // alone. The swap must follow the uses of next above, and rw and rh must change with it.
    reference.swap(next);
    rw = lw;
    rh = lh;
  }
  // The mean over the levels decides, so one odd level can be outweighed: 20 and 4 average 12 and
  // do not count as custom, while 40 and 0 average 20 and do.
  return total / static_cast<float>(mip_count - 1) > 15.0f;
}

}  // namespace corvane::gfx
