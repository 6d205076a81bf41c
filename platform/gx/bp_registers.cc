// BP registers: rasterisation, TEV, pixel engine, fog, texture and indirect state.
#include <bit>
#include <cmath>

#include "platform/base/log.h"
#include "platform/gx/register_table.h"
#include "platform/gx/registers.h"
#include "platform/gx/scaling.h"
#include "platform/gx/stream_format.h"

namespace corvane::gx {
namespace {

using detail::bits;
using detail::kEfbOrigin;
using detail::RegisterRow;
using detail::signed_bits;

constexpr log::Module kLog{"corvane::gx::fifo"};
// The low 24 bits of a BP word are the register's value; the top byte is its number, which
// load_bp_reg also keeps in `bp_regs`.
constexpr uint32_t kValueMask = 0xFFFFFF;
// Inclusive: 0xC0 to 0xDF is 32 registers, a colour and an alpha one for each of 16 stages.
constexpr uint32_t kTevTableEnd = 0xDF;

float unit(uint32_t v) { return static_cast<float>(v) / 255.0f; }
// Unlike `unit`, the result may leave 0 to 1: the 11-bit inputs from tev_reg, -1024 to 1023, give
// about -4.02 to 4.01.
float signed_unit(int32_t v) { return static_cast<float>(v) / 255.0f; }
// Strips the register number. A handler may read its own register or a partner's this way, because
// load_bp_reg stores the new value before it calls the handler.
uint32_t stored(const GxState& s, uint32_t reg) { return s.bp_regs[reg] & kValueMask; }

// ---- Rasteriser, indirect and texture coordinate state ------------------------------------------

void genmode(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  static constexpr uint32_t kCull[4] = {0, 2, 1, 3};  // GX's front and back are the other way round
  s.num_tex_gens = static_cast<uint8_t>(bits(v, 0, 4));
  s.num_chans = static_cast<uint8_t>(bits(v, 4, 3));
  // The field holds the count less one, so 0 means one stage and 15 means sixteen.
  s.num_tev_stages = static_cast<uint8_t>(bits(v, 10, 4) + 1);
  s.cull_mode = kCull[bits(v, 14, 2)];
  s.num_ind_stages = static_cast<uint8_t>(bits(v, 16, 3));
  // XF 0x1009 and 0x103F write the same counts: their next write must apply even if unchanged.
  s.xf_written.reset(kXfNumColors);
  s.xf_written.reset(kXfNumTex);
}

// Registers 0x06 to 0x0E are three matrices of three registers, each with two matrix values and a
// piece of the shared scale: 0x0A gives matrix 1, part 1, so values 2 and 3.
void ind_mtx(GxContext& gx, uint32_t r, uint32_t v) {
  GxState& s = gx.state;
  const uint32_t m = (r - 0x06) / 3, part = (r - 0x06) % 3;
  IndMatrix& mtx = s.ind_matrices[m];
  // Signed 11-bit fixed point with ten fraction bits: -1024 gives -1.0 and 512 gives 0.5.
  mtx.values[2 * part] = static_cast<float>(signed_bits(v, 0, 11)) / 1024.0f;
  mtx.values[2 * part + 1] = static_cast<float>(signed_bits(v, 11, 11)) / 1024.0f;
  const uint32_t first = 0x06 + 3 * m;
  // The five scale bits are spread over the three registers as 2, 2 and 1, lowest first. They are
  // gathered again at each write, so the order of the three does not matter, but until the last
  // one arrives the scale mixes new and old bits.
  const uint32_t field = bits(stored(s, first), 22, 2) | bits(stored(s, first + 1), 22, 2) << 2 |
                         bits(stored(s, first + 2), 22, 1) << 4;
  mtx.scale_bits = static_cast<uint8_t>(field);
  // The exponent is biased by 17: a field of 17 gives 0, and the range is -17 to 14.
  mtx.scale_exp = static_cast<int8_t>(static_cast<int32_t>(field) - 17);
}

void ind_cmd(GxContext& gx, uint32_t r, uint32_t v) {
  TevStage& t = gx.state.tev_stages[r - 0x10];
  t.ind_stage = bits(v, 0, 2);
  t.ind_format = bits(v, 2, 2);
  t.ind_bias = bits(v, 4, 3);
  t.ind_alpha_sel = bits(v, 7, 2);
  t.ind_matrix = bits(v, 9, 4);
  t.ind_wrap_s = bits(v, 13, 3);
  t.ind_wrap_t = bits(v, 16, 3);
  t.ind_utc_lod = static_cast<uint8_t>(bits(v, 19, 1));
  t.ind_add_prev = static_cast<uint8_t>(bits(v, 20, 1));
}

// Serves both corner registers and rebuilds the whole rectangle from the stored pair, so either
// may come first; between the two writes it joins a new corner to an old one.
void scissor(GxContext& gx, uint32_t, uint32_t) {
  const uint32_t s0 = stored(gx.state, 0x20), s1 = stored(gx.state, 0x21);
  const int32_t x0 = static_cast<int32_t>(bits(s0, 12, 11)), y0 = static_cast<int32_t>(bits(s0, 0, 11));
  const int32_t x1 = static_cast<int32_t>(bits(s1, 12, 11)), y1 = static_cast<int32_t>(bits(s1, 0, 11));
  // Both corners are inclusive, hence the + 1: x0 = 400 and x1 = 409 give a width of 10. A second
  // corner before the first gives a size of 0, not a negative one. The origin offset is taken off
  // the position only, as it cancels out in the size.
  set_scissor(gx, {x0 - kEfbOrigin, y0 - kEfbOrigin, x1 < x0 ? 0 : x1 - x0 + 1, y1 < y0 ? 0 : y1 - y0 + 1});
}

void line_point_size(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  s.line_point_size = static_cast<uint16_t>(bits(v, 0, 16));
  s.line_tex_offset = bits(v, 16, 3);
  s.point_tex_offset = bits(v, 19, 3);
  s.line_half_aspect = static_cast<uint8_t>(bits(v, 22, 1));
}

void ras1_ss(GxContext& gx, uint32_t r, uint32_t v) {
  // Each register serves two indirect stages: 0x25 has stages 0 and 1, 0x26 has stages 2 and 3.
  IndStage* stage = &gx.state.ind_stages[2 * (r - 0x25)];
  stage[0].scale_s = bits(v, 0, 4);
  stage[0].scale_t = bits(v, 4, 4);
  stage[1].scale_s = bits(v, 8, 4);
  stage[1].scale_t = bits(v, 12, 4);
}

void iref(GxContext& gx, uint32_t, uint32_t v) {
  // Six bits per indirect stage, map first: stage 2 has its map in bits 12-14 and its coordinate
  // in bits 15-17.
  for (uint32_t k = 0; k < 4; ++k) {
    gx.state.ind_stages[k].tex_map = bits(v, 6 * k, 3);
    gx.state.ind_stages[k].tex_coord = bits(v, 6 * k + 3, 3);
  }
}

void tref(GxContext& gx, uint32_t r, uint32_t v) {
  // Rasterised colour selection: COLOR0A0, COLOR1A1, ..., ALPHA_BUMP, ALPHA_BUMPN, COLOR_ZERO.
  static constexpr uint32_t kChannel[8] = {4, 5, 4, 5, 4, 7, 8, 6};
  for (uint32_t half = 0; half < 2; ++half) {
    // Two stages per register, the second 12 bits higher up: 0x29 holds stage 2 from bit 0 and
    // stage 3 from bit 12.
    TevStage& t = gx.state.tev_stages[2 * (r - 0x28) + half];
    const uint32_t base = 12 * half;
    t.tex_coord = bits(v, base + 3, 3);
    // Bit 6 of each half enables the texture. When it is clear the map number is ignored and kNone
    // stored, so map 0 is not mistaken for "no texture".
    t.tex_map = bits(v, base + 6, 1) ? bits(v, base, 3) : kNone;
    t.channel = kChannel[bits(v, base + 7, 3)];
  }
}

void ssize(GxContext& gx, uint32_t r, uint32_t v) {
  // Registers come in pairs per coordinate, even for S and odd for T: 0x33 is the T half of
  // coordinate 1. The line and point offset flags exist only in the even one.
  TexCoordScale& c = gx.state.tex_coord_scales[(r - 0x30) / 2];
  if ((r & 1) == 0) {
    c.s_size = static_cast<uint16_t>(bits(v, 0, 16));
    c.s_bias = static_cast<uint8_t>(bits(v, 16, 1));
    c.s_cyl_wrap = static_cast<uint8_t>(bits(v, 17, 1));
    c.line_offset = static_cast<uint8_t>(bits(v, 18, 1));
    c.point_offset = static_cast<uint8_t>(bits(v, 19, 1));
  } else {
    c.t_size = static_cast<uint16_t>(bits(v, 0, 16));
    c.t_bias = static_cast<uint8_t>(bits(v, 16, 1));
    c.t_cyl_wrap = static_cast<uint8_t>(bits(v, 17, 1));
  }
}

// ---- Pixel engine ----------------------------------------------------------------------------------

void zmode(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.z_compare = static_cast<uint8_t>(bits(v, 0, 1));
  gx.state.depth_func = bits(v, 1, 3);
  gx.state.z_update = static_cast<uint8_t>(bits(v, 4, 1));
}

void blendmode(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  s.color_update = static_cast<uint8_t>(bits(v, 3, 1));
  s.alpha_update = static_cast<uint8_t>(bits(v, 4, 1));
  s.blend_dst = bits(v, 5, 3);
  s.blend_src = bits(v, 8, 3);
  s.logic_op = bits(v, 12, 4);
  // The enable bits can be set together, so the order of the tests decides: bit 11 wins over bit
  // 0, and bit 0 over bit 1. With bits 0 and 1 both set the mode is 1.
  s.blend_mode = bits(v, 11, 1) ? 3 : bits(v, 0, 1) ? 1 : bits(v, 1, 1) ? 2 : 0;
}

// PE control format (BP 0x43 bits 0-2) with the constant-alpha register's subtype (BP 0x42 bits
// 9-10) to the renderer's EFB pixel format 0-7. Formats the renderer has no target for fall back.
uint32_t map_pixel_format(GxContext& gx, uint32_t format, uint32_t subtype) {
  if (format <= 3) return format;
  if (format == 4) {
    // Subtypes 0, 1 and 2 become formats 4, 5 and 6; subtype 3 is reported and treated as 0.
    if (subtype <= 2) return 4 + subtype;
    gx.diagnostics.pixel_subtype.report(kLog, subtype);
    return 4;
  }
  if (format == 5) return 7;
  gx.diagnostics.pixel_format.report(kLog, format);
  return 0;
}

void const_alpha(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  // -1 means constant alpha is off; 0 cannot say so, since it is a valid alpha.
  s.dst_alpha = bits(v, 8, 1) ? static_cast<int32_t>(bits(v, 0, 8)) : -1;
  // The pixel format depends on both 0x42 and 0x43. This handler and pe_control each take their
  // own part from `v` and the other from the stored register, so the last write of either leaves
  // the right result.
  s.pixel_format = map_pixel_format(gx, bits(stored(s, 0x43), 0, 3), bits(v, 9, 2));
}

void pe_control(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.pixel_format = map_pixel_format(gx, bits(v, 0, 3), bits(stored(gx.state, 0x42), 9, 2));
}

void clear_ar(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.clear_color[0] = unit(bits(v, 0, 8));
  gx.state.clear_color[3] = unit(bits(v, 8, 8));
}

void clear_gb(GxContext& gx, uint32_t, uint32_t v) {
  // Blue is in the low byte and green in the next, so the indices run backwards: `clear_color` is
  // in red, green, blue, alpha order.
  gx.state.clear_color[2] = unit(bits(v, 0, 8));
  gx.state.clear_color[1] = unit(bits(v, 8, 8));
}

void clear_z(GxContext& gx, uint32_t, uint32_t v) { gx.state.clear_depth = bits(v, 0, 24); }

void copy_execute(GxContext& gx, uint32_t, uint32_t v) {
  // Nothing is copied in this case; the write is only reported.
  if (bits(v, 14, 1)) {  // to the external frame buffer: the bridge hands display copies to the host
    gx.diagnostics.display_copy.report(kLog);
    return;
  }
  gx.textures->copy_efb_to_texture(gx, bits(v, 11, 1) != 0);
}

// ---- Textures and palettes --------------------------------------------------------------------------

void loadtlut1(GxContext& gx, uint32_t, uint32_t v) {
  const uint32_t slot = bits(v, 0, 10);
  // The 10-bit field can name more slots than `tluts` may have, so a number past the end is
  // dropped.
  if (slot >= kTlutSlotCount) return;
  gx.state.tluts[slot].tmem_address = stored(gx.state, 0x64);
  gx.state.tluts[slot].entry_count = static_cast<uint16_t>(bits(v, 10, 10) + 1);
}

void tex_mode_image(GxContext& gx, uint32_t r, uint32_t v) {
  // The low two bits pick a map within a block of four, and the registers from 0xA0 on serve maps
  // 4 to 7. Register 0xA9 is map 5, and its group below is 2, the image0 case.
  TextureMap& map = gx.state.texture_maps[(r & 3) + (r >= 0xA0 ? 4 : 0)];
  switch ((r >> 2) & 7) {
    case 0: map.mode0 = v; break;
    case 1: map.mode1 = v; break;
    case 2:
      // A new image: the bridge sends the texture object again.
      map.image0 = v;
      // An unchanged image0 value never gets here, as load_bp_reg skips it, so the size and format
      // then stay as they are.
      map.width = map.height = 0;
      map.format = kNoFormat;
      break;
    case 5: map.image3 = v; break;
    default: break;
  }
}

// ---- TEV ----------------------------------------------------------------------------------------

struct TevOp {
  uint32_t op, bias, scale;
};
// Bias 3 selects the compare operations, whose op carries the scale field.
TevOp tev_op(uint32_t v) {
  const uint32_t bias = bits(v, 16, 2), sub = bits(v, 18, 1), scale = bits(v, 20, 2);
  // Compare operations are numbered 8 to 15: with `sub` 1 and `scale` 2 the op is 8 + 1 + 4 = 13.
  // Bias and scale are returned as 0 because their bits are already used up in the op.
  if (bias == 3) return {8 + sub + 2 * scale, 0, 0};
  return {sub, bias, scale};
}

void tev_color_env(GxContext& gx, uint32_t r, uint32_t v) {
  // Colour registers are the even ones and alpha the odd ones, so tev_alpha_env subtracts 0xC1
  // instead: 0xC4 and 0xC5 both reach stage 2.
  TevStage& t = gx.state.tev_stages[(r - 0xC0) / 2];
  t.color_d = bits(v, 0, 4);
  t.color_c = bits(v, 4, 4);
  t.color_b = bits(v, 8, 4);
  t.color_a = bits(v, 12, 4);
  t.color_clamp = static_cast<uint8_t>(bits(v, 19, 1));
  t.color_dest = static_cast<int32_t>(bits(v, 22, 2));
  const TevOp op = tev_op(v);
  t.color_op = op.op;
  t.color_bias = op.bias;
  t.color_scale = op.scale;
}

void tev_alpha_env(GxContext& gx, uint32_t r, uint32_t v) {
  TevStage& t = gx.state.tev_stages[(r - 0xC1) / 2];
  // The low four bits hold the swap table choices, which apply to the stage as a whole; the alpha
  // inputs therefore start at bit 4 and have three bits each, not four.
  t.ras_swap = bits(v, 0, 2);
  t.tex_swap = bits(v, 2, 2);
  t.alpha_d = bits(v, 4, 3);
  t.alpha_c = bits(v, 7, 3);
  t.alpha_b = bits(v, 10, 3);
  t.alpha_a = bits(v, 13, 3);
  t.alpha_clamp = static_cast<uint8_t>(bits(v, 19, 1));
  t.alpha_dest = static_cast<int32_t>(bits(v, 22, 2));
  const TevOp op = tev_op(v);
  t.alpha_op = op.op;
  t.alpha_bias = op.bias;
  t.alpha_scale = op.scale;
}

void tev_reg(GxContext& gx, uint32_t r, uint32_t v) {
  const uint32_t n = (r - 0xE0) / 2;
  // The same eight registers serve two banks of four colours, and bit 23 of the value picks the
  // bank. Each write changes only two components: 0xE3 sets blue and green of colour 1.
  const bool konst = bits(v, 23, 1);
  float* color = konst ? gx.state.konst_colors[n] : gx.state.tev_colors[n];
  // Even registers hold red and alpha, odd ones blue and green.
  float* low = (r & 1) ? &color[2] : &color[0];
  float* high = (r & 1) ? &color[1] : &color[3];
  // Konst components are unsigned 8-bit, 0 to 1; the others are signed 11-bit and can go below 0
  // or above 1.
  if (konst) {
    *low = unit(bits(v, 0, 8));
    *high = unit(bits(v, 12, 8));
  } else {
    *low = signed_unit(signed_bits(v, 0, 11));
    *high = signed_unit(signed_bits(v, 12, 11));
  }
}

void tev_ksel(GxContext& gx, uint32_t r, uint32_t v) {
  GxState& s = gx.state;
  // One register carries two unrelated things: half of a swap table entry and the konst choices of
  // two stages. 0xF9 gives n = 3: blue and alpha of entry 1, and stages 6 and 7.
  const uint32_t n = r - 0xF6;
  SwapTableEntry& swap = s.swap_table[n / 2];
  if ((n & 1) == 0) {
    swap.r = bits(v, 0, 2);
    swap.g = bits(v, 2, 2);
  } else {
    swap.b = bits(v, 0, 2);
    swap.a = bits(v, 2, 2);
  }
  s.tev_stages[2 * n].konst_color_sel = bits(v, 4, 5);
  s.tev_stages[2 * n].konst_alpha_sel = bits(v, 9, 5);
  s.tev_stages[2 * n + 1].konst_color_sel = bits(v, 14, 5);
  s.tev_stages[2 * n + 1].konst_alpha_sel = bits(v, 19, 5);
}

void alpha_compare(GxContext& gx, uint32_t, uint32_t v) {
  AlphaCompare& a = gx.state.alpha_compare;
  a.ref0 = bits(v, 0, 8);
  a.ref1 = bits(v, 8, 8);
  a.comp0 = bits(v, 16, 3);
  a.comp1 = bits(v, 19, 3);
  a.op = bits(v, 22, 2);
}

// ---- Fog -------------------------------------------------------------------------------------------

constexpr uint32_t kFogOrthographic = 8;  // fog_type bit 3
constexpr double kFogBDivisor = 8388638.0;

// The 20-bit float fields of the fog registers are the top bits of an IEEE single.
float fog_float(uint32_t v) { return std::bit_cast<float>(v << 12); }

// Depends on three registers (the raw value, the shift and the type), so the handler of each calls
// it. Raw 0x3F800 is 1.0: with a shift of 3 it becomes 8.0, or stays 1.0 when the orthographic bit
// is set.
void recompute_fog_a(GxState& s) {
  float a = fog_float(s.fog_a_raw);
  if (!(s.fog_type & kFogOrthographic)) a = std::ldexp(a, static_cast<int>(s.fog_b_shift_raw & 0x1F));
  s.fog_a = a;
}

void recompute_fog_b(GxState& s) {
  const double magnitude = static_cast<double>(bits(s.fog_b_mag_raw, 0, 24)) / kFogBDivisor;
  // The scale is 2 to the power shift - 1: shift 0 halves the magnitude, 1 leaves it, 4 makes it
  // eight times as large. The raw fields are kept so that either register can be written first.
  s.fog_b = static_cast<float>(std::ldexp(magnitude, static_cast<int>(s.fog_b_shift_raw & 0x1F) - 1));
}

void fog_range(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  s.fog_range_center = static_cast<int16_t>(static_cast<int32_t>(bits(v, 0, 10)) - kEfbOrigin);
  const uint8_t enable = static_cast<uint8_t>(bits(v, 10, 1));
  // The table row marks only the uniforms, so a change of the enable bit has to mark the pipeline
  // here; moving the centre alone does not.
  if (enable != s.fog_range_enable) s.dirty |= kDirtyPipeline;
  s.fog_range_enable = enable;
}

void fog_range_k(GxContext& gx, uint32_t r, uint32_t v) {
  // Five registers hold ten 12-bit factors, the lower one first: 0xEB fills entries 4 and 5.
  const uint32_t j = r - 0xE9;
  gx.state.fog_range_k[2 * j] = static_cast<uint16_t>(bits(v, 0, 12));
  gx.state.fog_range_k[2 * j + 1] = static_cast<uint16_t>(bits(v, 12, 12));
}

void fog_a(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.fog_a_raw = v;
  recompute_fog_a(gx.state);
}

void fog_b_magnitude(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.fog_b_mag_raw = v;
  recompute_fog_b(gx.state);
}

void fog_b_shift(GxContext& gx, uint32_t, uint32_t v) {
  gx.state.fog_b_shift_raw = v;
  recompute_fog_a(gx.state);
  recompute_fog_b(gx.state);
}

void fog_c(GxContext& gx, uint32_t, uint32_t v) {
  GxState& s = gx.state;
  // The type must be set before recompute_fog_a, which tests its orthographic bit. That bit sits
  // below the type field in the register but above it here: field 2 with bit 20 set gives 10.
  s.fog_type = bits(v, 21, 3) | (bits(v, 20, 1) ? kFogOrthographic : 0);
  recompute_fog_a(s);
  s.fog_c = fog_float(v);
}

void fog_color(GxContext& gx, uint32_t, uint32_t v) {
  float* c = gx.state.fog_color;
  c[0] = unit(bits(v, 16, 8));
  c[1] = unit(bits(v, 8, 8));
  c[2] = unit(bits(v, 0, 8));
  c[3] = 1.0f;
}

// ---- The table ----------------------------------------------------------------------------------

constexpr std::array<RegisterRow, 256> make_table() {
  std::array<RegisterRow, 256> t{};
  using detail::set_rows;
  set_rows(t, kBpGenMode, kBpGenMode, genmode, kDirtyPipeline);
  set_rows(t, 0x06, 0x0E, ind_mtx, kDirtyUniforms);
  set_rows(t, 0x10, 0x1F, ind_cmd, kDirtyPipeline);
  set_rows(t, 0x20, 0x21, scissor, 0);
  set_rows(t, 0x22, 0x22, line_point_size, kDirtyUniforms);
  set_rows(t, 0x25, 0x26, ras1_ss, kDirtyPipeline);
  set_rows(t, 0x27, 0x27, iref, kDirtyPipeline);
  set_rows(t, 0x28, 0x2F, tref, kDirtyPipeline);
  set_rows(t, 0x30, 0x3F, ssize, kDirtyUniforms);
  set_rows(t, 0x40, 0x40, zmode, kDirtyPipeline);
  set_rows(t, 0x41, 0x41, blendmode, kDirtyPipeline);
  set_rows(t, 0x42, 0x42, const_alpha, kDirtyPipeline);
  set_rows(t, 0x43, 0x43, pe_control, kDirtyPipeline);
  set_rows(t, 0x4F, 0x4F, clear_ar, 0);
  set_rows(t, 0x50, 0x50, clear_gb, 0);
  set_rows(t, 0x51, 0x51, clear_z, 0);
  // The last argument makes the handler run even for an unchanged value: a copy is an action, and
  // writing the same word twice asks for two copies.
  set_rows(t, 0x52, 0x52, copy_execute, 0, true);
  set_rows(t, 0x65, 0x65, loadtlut1, kDirtyTextures, true);
  set_rows(t, 0x80, 0x8B, tex_mode_image, kDirtyTextures);
  set_rows(t, 0x94, 0x97, tex_mode_image, kDirtyTextures);
  set_rows(t, 0xA0, 0xAB, tex_mode_image, kDirtyTextures);
  set_rows(t, 0xB4, 0xB7, tex_mode_image, kDirtyTextures);
  for (uint32_t r = 0xC0; r <= kTevTableEnd; r += 2) {
    t[r] = {tev_color_env, kDirtyPipeline, false};
    t[r + 1] = {tev_alpha_env, kDirtyPipeline, false};
  }
  set_rows(t, 0xE0, 0xE7, tev_reg, kDirtyUniforms);
  set_rows(t, 0xE8, 0xE8, fog_range, kDirtyUniforms);
  set_rows(t, 0xE9, 0xED, fog_range_k, kDirtyUniforms);
  set_rows(t, 0xEE, 0xEE, fog_a, kDirtyUniforms);
  set_rows(t, 0xEF, 0xEF, fog_b_magnitude, kDirtyUniforms);
  set_rows(t, 0xF0, 0xF0, fog_b_shift, kDirtyUniforms);
  set_rows(t, 0xF1, 0xF1, fog_c, kDirtyPipeline | kDirtyUniforms);
  set_rows(t, 0xF2, 0xF2, fog_color, kDirtyUniforms);
  set_rows(t, 0xF3, 0xF3, alpha_compare, kDirtyPipeline);
  set_rows(t, 0xF6, 0xFD, tev_ksel, kDirtyPipeline);
  return t;
}
constexpr std::array<RegisterRow, 256> kTable = make_table();

}  // namespace

// Applies one BP word: merges it with the old value under the write mask, drops it if nothing
// changed, and otherwise stores it, marks the row's dirty bits and calls its handler.
void load_bp_reg(GxContext& gx, uint32_t word) {
  GxState& s = gx.state;
  const uint32_t r = word >> 24;
  if (r == stream::kBpWriteMask) {
    s.bp_regs[r] = word & kValueMask;
    return;
  }
  const uint32_t mask = s.bp_regs[stream::kBpWriteMask];
  // The mask holds for one write only, so it is reset here, before the early return below; a
  // skipped write uses it up too.
  s.bp_regs[stream::kBpWriteMask] = kValueMask;
  const uint32_t old = s.bp_regs[r];
  // Bits outside the mask keep their old value: old 0x123456, new 0xABCDEF and mask 0x0000FF give
  // 0x1234EF. The last mask removes the register number that `old` carries.
  const uint32_t value = ((word & mask) | (old & ~mask)) & kValueMask;
  const uint32_t now = r << 24 | value;
  const RegisterRow& row = kTable[r];
  // The first write of a register must run its handler even if it equals the initial contents,
  // which is why `bp_written` is tested too. Clearing that bit forces the next write through.
  if (s.bp_written.test(r) && now == old && !row.always) return;
  s.bp_written.set(r);
  // Must come before the handler call: scissor and ind_mtx read this register back through
  // `stored`.
  s.bp_regs[r] = now;
  s.dirty |= row.dirty;
  if (row.handler) row.handler(gx, r, value);
}

}  // namespace corvane::gx
