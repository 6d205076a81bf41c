// XF: transform memory (matrices and lights) and the registers 0x1000-0x1057 (lighting
// channels, matrix indices, texture generators, viewport, projection).
#include <algorithm>
#include <bit>
#include <cstring>

#include "portable/byte_order.h"

#include "platform/gx/register_table.h"
#include "platform/gx/registers.h"
#include "platform/gx/scaling.h"

namespace corvane::gx {
namespace {

using detail::bits;
using detail::RegisterRow;

constexpr float kDepthRange = 16777215.0f;  // 24-bit depth
constexpr float kEfbOrigin = static_cast<float>(detail::kEfbOrigin);

// ---- Memory --------------------------------------------------------------------------------------

// XF memory ranges the renderer models, in words.
constexpr uint32_t kPosMatrices = 0x000, kPosMatricesEnd = 0x078;
// Each of the two ranges up to here is 120 words, which is ten matrices of 12.
constexpr uint32_t kTexMatricesEnd = 0x0F0;
// 90 words, ten normal matrices of 9.
constexpr uint32_t kNrmMatrices = 0x400, kNrmMatricesEnd = 0x45A;
// 240 words, twenty matrices of 12.
constexpr uint32_t kPostMatrices = 0x500, kPostMatricesEnd = 0x5F0;
// 128 words, eight lights of 16.
constexpr uint32_t kLights = 0x600, kLightsEnd = 0x680;
constexpr uint32_t kMatrixWords = 12, kNrmMatrixWords = 9, kLightWords = 16;

bool modelled(uint32_t a) {
  return a < kTexMatricesEnd || (a >= kNrmMatrices && a < kNrmMatricesEnd) ||
         (a >= kPostMatrices && a < kPostMatricesEnd) || (a >= kLights && a < kLightsEnd);
}

bool store(float& dst, float v) {
  if (std::bit_cast<uint32_t>(dst) == std::bit_cast<uint32_t>(v)) return false;
  dst = v;
  return true;
}

bool write_light_word(Light& light, uint32_t j, uint32_t word) {
  const float f = std::bit_cast<float>(word);
  if (j == 3) {
    bool changed = false;
    // The colour is packed with red in the top byte, so 0xFF800000 stores 1.0, about 0.502, 0 and
    // 0. Using |= rather than || makes sure that all four components are stored even after the
    // first one has changed.
    for (uint32_t c = 0; c < 4; ++c) changed |= store(light.color[c], static_cast<float>(bits(word, 24 - 8 * c, 8)) / 255.0f);
    return changed;
  }
  if (j >= 4 && j <= 6) return store(light.cos_att[j - 4], f);
  if (j >= 7 && j <= 9) return store(light.dist_att[j - 7], f);
  if (j >= 10 && j <= 12) return store(light.pos[j - 10], f);
  if (j >= 13 && j <= 15) return store(light.dir[j - 13], f);
  return false;  // words 0-2 are not used
}

// Where XF memory word `a` lives in the state, for the matrix ranges; null elsewhere. `run`
// receives how many words from `a` on stay within the same matrix.
float* matrix_word(GxState& s, uint32_t a, uint32_t* run) {
  // From element 10 of a 12-word matrix the run is 2, so a caller that respects it does not write
  // past the matrix.
  auto in_matrix = [run](float* m, uint32_t element, uint32_t words) {
    *run = words - element;
    return m + element;
  };
  if (a < kPosMatricesEnd) return in_matrix(&s.pos_nrm_mtx[a / kMatrixWords].pos[0][0], a % kMatrixWords, kMatrixWords);
  if (a < kTexMatricesEnd) {
    const uint32_t t = a - kPosMatricesEnd;
    return in_matrix(&s.tex_mtx[t / kMatrixWords][0][0], t % kMatrixWords, kMatrixWords);
  }
  if (a >= kPostMatrices && a < kPostMatricesEnd) {
    const uint32_t p = a - kPostMatrices;
    return in_matrix(&s.post_mtx[p / kMatrixWords][0][0], p % kMatrixWords, kMatrixWords);
  }
  // Null sends the caller to write_memory_word, which handles normal matrices and lights one word
  // at a time.
  return nullptr;
}

bool write_memory_word(GxState& s, uint32_t a, uint32_t word) {
  const float f = std::bit_cast<float>(word);
  if (a >= kNrmMatrices && a < kNrmMatricesEnd) {
    // Address 0x40C gives n = 12, which is matrix 1, element 3, stored in nrm[1][0].
    const uint32_t n = a - kNrmMatrices, e = n % kNrmMatrixWords;
    return store(s.pos_nrm_mtx[n / kNrmMatrixWords].nrm[e / 3][e % 3], f);
  }
  if (a >= kLights && a < kLightsEnd) return write_light_word(s.lights[(a - kLights) / kLightWords], a & 0xF, word);
  // Words outside the ranges handled here are dropped and count as no change.
  return false;
}

// With swap the words are big-endian; without it they are in host order. The memcpy allows for a
// source that is not aligned to 4 bytes.
uint32_t word_at(const uint8_t* words, uint32_t k, bool swap) {
  if (swap) return zarn::portable::load_be32(words + 4 * k);
  uint32_t w;
  std::memcpy(&w, words + 4 * k, 4);
  return w;
}

// ---- Registers -----------------------------------------------------------------------------------

void num_colors(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.num_chans = static_cast<uint8_t>(bits(v, 0, 8));
  gx.state.bp_written.reset(kBpGenMode);  // GENMODE writes the same count
}

void chan_color(GxContext& gx, uint32_t r, uint32_t v) {
  // Registers 0x0A and 0x0B are ambient, 0x0C and 0x0D material. One register holds all four
  // components and goes to both the colour and the alpha entry: 0x0D sets the material of entries
  // 1 and 3.
  const uint32_t c = r & 1;
  const bool ambient = r <= 0x0B;
  for (uint32_t i : {c, c + 2}) {
    float* dst = ambient ? gx.state.channel_colors[i].ambient : gx.state.channel_colors[i].material;
    for (uint32_t k = 0; k < 4; ++k) dst[k] = static_cast<float>(bits(v, 24 - 8 * k, 8)) / 255.0f;
  }
}

void chan_ctrl(GxContext& gx, uint32_t r, uint32_t v) {
  const uint32_t i = r - 0x0E;
  ColorChannel& ch = gx.state.channels[i];
  ch.material_source = bits(v, 0, 1);
  ch.lighting = static_cast<uint8_t>(bits(v, 1, 1));
  ch.ambient_source = bits(v, 6, 1);
  ch.diffuse_fn = bits(v, 7, 2);
  // Bit 10 is tested first: when it is clear the function is 0, whatever bit 9 says. When it is
  // set, bit 9 chooses between 1 and 2.
  ch.attenuation_fn = !bits(v, 10, 1) ? 0 : bits(v, 9, 1) ? 1 : 2;
  // The mask is split in the register: lights 0 to 3 are in bits 2 to 5 and lights 4 to 7 in bits
  // 11 to 14.
  gx.state.channel_colors[i].light_mask = bits(v, 2, 4) | bits(v, 11, 4) << 4;
}

void matindex_a(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  s.current_pnmtx = bits(v, 0, 6) / 3;
  s.cp_written.reset(kCpMatIndexA);  // CP 0x30 writes the same index
  for (uint32_t t = 0; t < 4; ++t) {
    const uint32_t m = bits(v, 6 + 6 * t, 6);
    // This register's table row marks only vertex data as dirty, so a write that changes just the
    // position matrix index leaves the pipeline flag alone. A changed texture matrix index has to
    // set it here.
    if (s.tex_gens[t].matrix != m) s.dirty |= kDirtyPipeline;
    s.tex_gens[t].matrix = m;
  }
}

void matindex_b(GxContext& gx, uint32_t, uint32_t v) {
  for (uint32_t t = 0; t < 4; ++t) gx.state.tex_gens[4 + t].matrix = bits(v, 6 * t, 6);
}

void num_tex(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.num_tex_gens = static_cast<uint8_t>(bits(v, 0, 8));
  gx.state.bp_written.reset(kBpGenMode);
}

void texmtxinfo(GxContext& gx, uint32_t r, uint32_t v) {
  if (r > 0x47) return;  // 0x1048-0x104F have no generator
  // Translates the register's source row into the numbers that coord_source in the vertex
  // generator expects: row 2 is colour 0 (19), rows 3 and 4 are binormal and tangent, rows 5 to 12
  // are texture coordinates 0 to 7.
  static constexpr uint32_t kSource[13] = {0, 1, 19, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  TexGen& g = gx.state.tex_gens[r - 0x40];
  const uint32_t kind = bits(v, 4, 3);
  if (kind == 0) {
    g.type = bits(v, 1, 1) ? 0 : 1;
  } else if (kind == 1) {
    // The light number is stored with 2 added, and emit_emboss_coord subtracts it again.
    g.type = bits(v, 15, 3) + 2;
  } else if (kind == 2 || kind == 3) {
    g.type = 10;
    g.source = kind == 2 ? 19 : 20;
  }
  g.emboss_source = static_cast<uint8_t>(bits(v, 12, 3));
  const uint32_t row = bits(v, 7, 5);
  // Kinds 2 and 3 have set a colour source above, which the row must not overwrite. A row of 13 or
  // more leaves the earlier source in place.
  if (kind != 2 && kind != 3 && row < 13) g.source = kSource[row];
}

void postmtxinfo(GxContext& gx, uint32_t r, uint32_t v) {
  TexGen& g = gx.state.tex_gens[r - 0x50];
  g.post_matrix = bits(v, 0, 6) + 64;
  g.normalize = static_cast<uint8_t>(bits(v, 8, 1));
}

// Built at compile time. Registers without a row here keep a null handler, which load_xf_regs
// checks before calling.
constexpr std::array<RegisterRow, kXfRegisterCount> make_table() {
  std::array<RegisterRow, kXfRegisterCount> t{};
  using detail::set_rows;
  set_rows(t, kXfNumColors, kXfNumColors, num_colors, 0);
  set_rows(t, 0x0A, 0x0D, chan_color, kDirtyUniforms);
  set_rows(t, 0x0E, 0x11, chan_ctrl, kDirtyPipeline | kDirtyUniforms);
  set_rows(t, kXfMatIndexA, kXfMatIndexA, matindex_a, kDirtyVertexData);
  set_rows(t, 0x19, 0x19, matindex_b, kDirtyPipeline);
  set_rows(t, kXfNumTex, kXfNumTex, num_tex, kDirtyPipeline);
  set_rows(t, 0x40, 0x4F, texmtxinfo, kDirtyPipeline);
  set_rows(t, 0x50, 0x57, postmtxinfo, kDirtyPipeline);
  return t;
}
constexpr std::array<RegisterRow, kXfRegisterCount> kTable = make_table();

constexpr uint32_t kViewport = 0x1A, kViewportWords = 6;
constexpr uint32_t kTransformBlockEnd = 0x26;  // viewport and projection: 0x1A-0x26
constexpr uint32_t kOrthographic = 1;

void load_viewport(GxContext& gx, const uint8_t* w) {
  float f[kViewportWords];
  for (uint32_t i = 0; i < kViewportWords; ++i) f[i] = zarn::portable::load_be_f32(w + 4 * i);
  const float sx = f[0], sy = f[1], sz = f[2], ox = f[3], oy = f[4], oz = f[5];
  // The registers hold centre and half extent, and the call takes corner and size. sy is negative
  // for an upright image: -240 gives a height of 480. With sz and oz both 16777215 the depth range
  // is 0 to 1.
  set_viewport(gx, {ox - sx - kEfbOrigin, oy + sy - kEfbOrigin, 2 * sx, -2 * sy, (oz - sz) / kDepthRange, oz / kDepthRange});
}

void load_projection(GxState& s, const uint8_t* w) {
  uint32_t v[kXfProjectionWords];
  bool same = true;
  for (uint32_t i = 0; i < kXfProjectionWords; ++i) {
    v[i] = zarn::portable::load_be32(w + 4 * i);
    // Equal values are not enough: each word must also have been written before, so a first load
    // is applied even if it matches the initial mirror.
    same = same && s.xf_written.test(kXfProjection + i) && s.xf_regs[kXfProjection + i] == v[i];
  }
  if (same) return;
  for (uint32_t i = 0; i < kXfProjectionWords; ++i) {
    s.xf_regs[kXfProjection + i] = v[i];
    s.xf_written.set(kXfProjection + i);
  }
  auto p = [&](uint32_t i) { return std::bit_cast<float>(v[i]); };
  float* m = s.proj;
  std::memset(m, 0, sizeof s.proj);
  m[0] = p(0);
  m[5] = p(2);
  m[10] = p(4);
  m[11] = p(5);
  // Word 6 selects the layout. Orthographic puts the offsets in the fourth column and keeps w at
  // 1; perspective puts them in the third and makes w equal to -z.
  if (v[6] == kOrthographic) {
    m[3] = p(1);
    m[7] = p(3);
    m[15] = 1.0f;
  } else {
    m[2] = p(1);
    m[6] = p(3);
    m[14] = -1.0f;
  }
  s.dirty |= kDirtyUniforms;
}

}  // namespace

bool write_xf_memory(GxState& state, uint16_t address, const uint8_t* words, uint32_t count, bool swap) {
  bool changed = false;
  for (uint32_t k = 0; k < count;) {
    uint32_t run = 0;
    if (float* m = matrix_word(state, uint32_t{address} + k, &run)) {
      // Matrix loads are the common case: a run of words into one matrix's contiguous elements.
      run = std::min(run, count - k);
      // A write of 24 words at 0x006 takes three rounds: 6 words finish matrix 0, 12 fill matrix 1
      // and 6 start matrix 2.
      for (uint32_t i = 0; i < run; ++i) changed |= store(m[i], std::bit_cast<float>(word_at(words, k + i, swap)));
      k += run;
    } else {
      changed |= write_memory_word(state, uint32_t{address} + k, word_at(words, k, swap));
      ++k;
    }
  }
  if (changed) state.dirty |= kDirtyUniforms;
  // The result depends on the start address alone, not on whether the whole write stays in a
  // modelled range or changes anything.
  return modelled(address);
}

void load_xf_regs(GxContext& gx, uint16_t address, ByteView words) {
  GxState& s = gx.state;
  const uint32_t count = static_cast<uint32_t>(words.size / 4);
  uint32_t k = 0;
  if (address < kXfRegisterBase) {
    // A load may run from memory into the registers: 4 words at 0x0FFE put two into memory, and
    // the loop below handles the other two as registers 0 and 1.
    k = std::min<uint32_t>(count, kXfRegisterBase - address);
    write_xf_memory(s, address, words.data, k, true);
  }
  while (k < count) {
    const uint32_t i = uint32_t{address} + k - kXfRegisterBase;
    const uint32_t left = count - k;
    const uint8_t* w = words.data + 4 * k;
    if (i == kViewport && left >= kViewportWords) {
      // Not deduplicated, and the mirrors are left alone: the viewport path compares itself.
      load_viewport(gx, w);
      k += kViewportWords;
    } else if (i == kXfProjection && left >= kXfProjectionWords) {
      load_projection(s, w);
      k += kXfProjectionWords;
    } else {
      // Viewport and projection words take effect only as a full group beginning at its first
      // register. One that arrives in any other way is stepped over here, without touching the
      // mirror or the state.
      if (i < kXfRegisterCount && !(i >= kViewport && i <= kTransformBlockEnd)) {
        const uint32_t v = zarn::portable::load_be32(w);
        // A repeated value is skipped, so neither the handler nor the dirty flags fire. The
        // written bit lets a first write through even if it equals the mirror's initial content.
        if (!s.xf_written.test(i) || s.xf_regs[i] != v) {
          s.xf_written.set(i);
          s.xf_regs[i] = v;
          s.dirty |= kTable[i].dirty;
          if (kTable[i].handler) kTable[i].handler(gx, i, v);
        }
      }
      ++k;
    }
  }
}

}  // namespace corvane::gx
