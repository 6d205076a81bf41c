// Raster and pixel state natives: gen mode fields, line and point size, scissor, clip mode,
// field masks, blending, z buffer, pixel format, fog, pixel-engine synchronisation and the
// performance counters. Each changes its state word and writes it where the SDK does; the
// gen mode fields the SDK defers only mark it dirty.
#include <bit>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"

namespace zarn::gx {

namespace {

constexpr uint32_t kScissorOffset = 342;  // the hardware's coordinate offset of the scissor and viewport
// The top byte is the register number and the low 24 bits are its value, so a native ORs its
// payload straight in. A payload that spills past bit 23 would change the register number, hence
// the masks at the call sites.
constexpr uint32_t kBpCoPlanarMask = 0xFE080000, kBpScissorOffset = 0x59000000, kBpFieldMask = 0x44000000,
                   kBpFieldMode = 0x68000000;
constexpr uint32_t kBpFogA = 0xEE000000, kBpFogB = 0xEF000000, kBpFogShift = 0xF0000000, kBpFogC = 0xF1000000,
                   kBpFogColor = 0xF2000000, kBpFogRange = 0xE8000000, kBpFogRangeK = 0xE9000000;
constexpr uint32_t kPixelFormats = 8, kZFormats = 8;
constexpr uint32_t kPixelFormatRgb565 = 2, kPeFormatYuv = 4;
constexpr float kFogMantissaScale = 8388638.0f;  // the SDK's constant (not 2^23)

// ---- Gen mode, lines and points, scissor, clip -----------------------------------------------

bool n_set_cull_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // A mode past 3 is reported but still goes through, and the two bit masks below reduce it. Mode
  // 1 gives 2 and lands as 0x8000; mode 2 gives 1 and lands as 0x4000; modes 0 and 3 map to
  // themselves.
  const uint32_t mode = arg(ctx, 0);
  argument_in_range(g, "GXSetCullMode", "mode", mode, 4);
  // The hardware numbers front and back the other way round.
  g.state.gen_mode = with_field(g.state.gen_mode, 14, 2, ((mode << 1) & 2) | ((mode >> 1) & 1));
  // Without this flag the new cull bits would stay in the state word, since nothing is written to
  // the stream here.
  g.state.dirty |= kDirtyGenMode;
  return native_return(ctx, 0);
}

// The mask word restricts the next BP write to bit 19, so gen mode fields still waiting for their
// deferred write do not slip out with this one. The mask must therefore come directly before the
// gen mode word. kDirtyGenMode is not touched.
bool n_set_co_planar(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  g.state.gen_mode = with_field(g.state.gen_mode, 19, 1, arg(ctx, 0) & 1);
  stream_put_bp(g.stream, kBpCoPlanarMask);
  stream_put_bp(g.stream, g.state.gen_mode);
  return native_return(ctx, 0);
}

// Sends the whole gen mode word at once, deferred fields included. The dirty flag is not cleared
// in this function.
bool n_set_gen_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  write_bp(g, g.state.gen_mode);
  return native_return(ctx, 0);
}

// Line width and point size share one word: the line uses bits 0-7 with its texture offset in
// 16-18, the point bits 8-15 with its offset in 19-21. Width 12 with offset 3 gives 0x03000C.
// with_field leaves the other half and the register number in the top byte alone.
bool n_set_line_width(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXSetLineWidth", "texture offset", arg(ctx, 1), 8);
  uint32_t& w = g.state.line_point_size;
  w = with_field(w, 0, 8, arg(ctx, 0) & 0xFF);
  w = with_field(w, 16, 3, arg(ctx, 1) & 7);
  write_bp(g, w);
  return native_return(ctx, 0);
}

bool n_set_point_size(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // The check just reports; the masks below keep a bad offset from running into bit 22, which
  // n_set_field_mode owns.
  argument_in_range(g, "GXSetPointSize", "texture offset", arg(ctx, 1), 8);
  uint32_t& w = g.state.line_point_size;
  w = with_field(w, 8, 8, arg(ctx, 0) & 0xFF);
  w = with_field(w, 19, 3, arg(ctx, 1) & 7);
  write_bp(g, w);
  return native_return(ctx, 0);
}

bool n_enable_tex_offsets(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXEnableTexOffsets", "coordinate", arg(ctx, 0), kTexCoords);
  // Masking the index means that an out-of-range coordinate changes another entry, 9 for example
  // entry 1, instead of indexing past entry 7.
  uint32_t& w = g.state.coord_scale_s[arg(ctx, 0) & 7];
  w = with_field(w, 18, 1, arg(ctx, 1) & 1);
  w = with_field(w, 19, 1, arg(ctx, 2) & 1);
  write_bp(g, w);
  return native_return(ctx, 0);
}

// Both corners are kept as 11-bit fields, y in bits 0-10 and x in 12-22, shifted by the hardware
// offset. The lower right corner is inclusive, hence the -1. For left 10, top 20, width 100,
// height 50 the corners are 352, 362 and 451, 411, which gives 0x16016A and 0x1C319B. A width of 0
// puts the right edge one pixel before the left.
bool n_set_scissor(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t left = arg(ctx, 0), top = arg(ctx, 1), width = arg(ctx, 2), height = arg(ctx, 3);
  NativeGxState& s = g.state;
  s.scissor_top_left = with_field(s.scissor_top_left, 0, 11, (top + kScissorOffset) & 0x7FF);
  s.scissor_top_left = with_field(s.scissor_top_left, 12, 11, (left + kScissorOffset) & 0x7FF);
  s.scissor_bottom_right = with_field(s.scissor_bottom_right, 0, 11, (top + height + kScissorOffset - 1) & 0x7FF);
  s.scissor_bottom_right = with_field(s.scissor_bottom_right, 12, 11, (left + width + kScissorOffset - 1) & 0x7FF);
  write_bp(g, s.scissor_top_left);
  write_bp(g, s.scissor_bottom_right);
  return native_return(ctx, 0);
}

bool n_set_scissor_box_offset(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // The arguments are signed and the sum is shifted while still signed, so a small negative offset
  // works: x = -20 gives 322 >> 1 = 161 = 0xA1. The register counts in steps of two pixels, so the
  // low bit of an odd sum is lost.
  const int32_t x = int32_t(arg(ctx, 0)), y = int32_t(arg(ctx, 1));
  const uint32_t sx = uint32_t((x + int32_t(kScissorOffset)) >> 1) & 0x3FF;
  const uint32_t sy = uint32_t((y + int32_t(kScissorOffset)) >> 1) & 0x3FF;
  write_bp(g, kBpScissorOffset | sx | sy << 10);
  return native_return(ctx, 0);
}

bool n_set_clip_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // The argument is written whole, without a mask or a range check, and no copy is kept in the
  // state.
  stream_put_xf_word(g.stream, stream::kXfRegisterBase | 0x05, arg(ctx, 0));
  // Records that the last register write was to XF; a later BP write ends that condition.
  g.state.no_bp_since_xf = 1;
  return native_return(ctx, 0);
}

bool n_set_field_mask(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // Both bits come from the arguments of this call, so no state word is needed. The first argument
  // goes to bit 1 and the second to bit 0.
  write_bp(g, kBpFieldMask | (arg(ctx, 0) & 1) << 1 | (arg(ctx, 1) & 1));
  return native_return(ctx, 0);
}

bool n_set_field_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& s = g.state;
  // The second argument lives in bit 22 of the line and point size word, which is why that word is
  // sent too, with its sizes intact.
  s.line_point_size = with_field(s.line_point_size, 22, 1, arg(ctx, 1) & 1);
  write_bp(g, s.line_point_size);
  // The bp_mask word goes out both before and after the field mode register; the order of these
  // four writes is pinned by the test.
  write_bp(g, s.bp_mask);
  write_bp(g, kBpFieldMode | (arg(ctx, 0) & 0xFF));
  write_bp(g, s.bp_mask);
  return native_return(ctx, 0);
}

// ---- Blending, z buffer, pixel format -----------------------------------------------------------

bool n_set_blend_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t type = arg(ctx, 0), src = arg(ctx, 1), dst = arg(ctx, 2), op = arg(ctx, 3);
  argument_in_range(g, "GXSetBlendMode", "type", type, 4);
  argument_in_range(g, "GXSetBlendMode", "source factor", src, 8);
  argument_in_range(g, "GXSetBlendMode", "destination factor", dst, 8);
  argument_in_range(g, "GXSetBlendMode", "logic op", op, 16);
  // The type is spread over three bits: blend (1) sets bit 0, logic (2) bit 1, subtract (3) bits 0
  // and 11. Type 1 with factors 4 and 5 gives 1 | 4 << 8 | 5 << 5 = 0x4A1. Bits 2-4 are left alone
  // because they belong to set_blend_bit.
  uint32_t& w = g.state.blend_mode;
  w = with_field(w, 0, 1, type & 1);
  w = with_field(w, 1, 1, type == 2);
  w = with_field(w, 11, 1, type == 3);
  w = with_field(w, 8, 3, src & 7);
  w = with_field(w, 5, 3, dst & 7);
  w = with_field(w, 12, 4, op & 0xF);
  write_bp(g, w);
  return native_return(ctx, 0);
}

// One bit of the blend mode word: colour update, alpha update, dither.
bool set_blend_bit(CpuContext* ctx, uint32_t bit) {
  GxNatives& g = frame_start(ctx);
  g.state.blend_mode = with_field(g.state.blend_mode, bit, 1, arg(ctx, 0) & 1);
  write_bp(g, g.state.blend_mode);
  return native_return(ctx, 0);
}
// These three send the whole blend mode word, so the factors and the type set earlier go out again
// unchanged.
bool n_set_color_update(CpuContext* ctx, uint32_t) { return set_blend_bit(ctx, 3); }
bool n_set_alpha_update(CpuContext* ctx, uint32_t) { return set_blend_bit(ctx, 4); }
bool n_set_dither(CpuContext* ctx, uint32_t) { return set_blend_bit(ctx, 2); }

// The enable flag is the first argument but sits above the alpha value, in bit 8. Bits 9 and 10
// are kept, since n_set_pixel_fmt stores the YUV subtype there.
bool n_set_dst_alpha(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  uint32_t& w = g.state.dst_alpha;
  w = with_field(w, 0, 8, arg(ctx, 1) & 0xFF);
  w = with_field(w, 8, 1, arg(ctx, 0) & 1);
  write_bp(g, w);
  return native_return(ctx, 0);
}

bool n_set_z_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXSetZMode", "function", arg(ctx, 1), 8);
  // Test enable is bit 0, the function bits 1-3 and update enable bit 4. Arguments 1, 3, 1 give 1
  // | 6 | 16 = 0x17; an out-of-range function 9 is reduced to 1.
  uint32_t& w = g.state.z_mode;
  w = with_field(w, 0, 1, arg(ctx, 0) & 1);
  w = with_field(w, 1, 3, arg(ctx, 1) & 7);
  w = with_field(w, 4, 1, arg(ctx, 2) & 1);
  write_bp(g, w);
  return native_return(ctx, 0);
}

bool n_set_z_comp_loc(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // Bit 6 lies just above the six format bits that n_set_pixel_fmt replaces in the same word, so
  // neither native disturbs the other.
  g.state.pe_control = with_field(g.state.pe_control, 6, 1, arg(ctx, 0) & 1);
  write_bp(g, g.state.pe_control);
  return native_return(ctx, 0);
}

// The PE format code comes from the SDK's own table; a format past its end has no code.
bool n_set_pixel_fmt(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& s = g.state;
  const uint32_t pixel = arg(ctx, 0), z = arg(ctx, 1);
  argument_in_range(g, "GXSetPixelFmt", "z format", z, kZFormats);
  // Unlike the other range checks this one stops the call, because the pixel format indexes a
  // table in guest memory. A bad z format is merely reported and cut to three bits.
  if (!argument_in_range(g, "GXSetPixelFmt", "pixel format", pixel, kPixelFormats)) return native_return(ctx, 0);
  const uint32_t code = GuestRam(ctx).read32(g.sdk.pixel_format_table + 4 * pixel);
  const uint32_t pe = (s.pe_control & ~0x3Fu) | (code & 7) | ((z << 3) & 0x38);
  // Repeating the current formats writes nothing and leaves gen mode clean. Formats sharing a code
  // compare equal too, so the YUV step below stands outside this test: a change from format 4 to 5
  // still has to update the subtype.
  if (pe != s.pe_control) {
    s.pe_control = pe;
    write_bp(g, pe);
    s.gen_mode = with_field(s.gen_mode, 9, 1, pixel == kPixelFormatRgb565);
    s.dirty |= kDirtyGenMode;
  }
  if (code == kPeFormatYuv) {
    // Clears bits 9 and 10 together with the top byte, then puts the subtype and the register
    // number 0x42 back. Format 5 has subtype 1 and gives 0x200; enable and alpha value survive.
    s.dst_alpha = (s.dst_alpha & 0xFFF9FF) | (pixel & 3) << 9 | 0x42000000;
    write_bp(g, s.dst_alpha);
  }
  return native_return(ctx, 0);
}

// ---- Fog --------------------------------------------------------------------------------------

// The top 20 bits of a single: the 1.8.11 floats of the fog registers.
uint32_t fog_float(float f) { return std::bit_cast<uint32_t>(f) >> 12; }

bool n_set_fog(CpuContext* ctx, uint32_t) {
  // The floating-point registers must belong to this context before farg reads them. A switch can
  // run guest helpers that use r4 and r5, yet arg must still see the caller's values afterwards.
  claim_fpu(ctx);
  GxNatives& g = frame_start(ctx);
  const uint32_t type = arg(ctx, 0);
  const uint32_t color = GuestRam(ctx).read32(arg(ctx, 1));
  const double start = farg(ctx, 0), end = farg(ctx, 1), near = farg(ctx, 2), far = farg(ctx, 3);
  // Bit 3 is the orthographic flag and not part of the type, so it is taken out before the check:
  // 10 is type 2, orthographic.
  argument_in_range(g, "GXSetFog", "type", type & ~8u, 8);
  // These are the results for a degenerate range, so skipping the divisions below leaves usable
  // values.
  float a = 0.0f, b = 0.5f, c = 0.0f;
  uint32_t mantissa = 0, shift = 0;
  const bool degenerate = far == near || end == start;
  if (type & 8) {  // orthographic: the range is linear, no B
    if (!degenerate) {
      // A range of 0-2 over depths 0-4 gives inv = 0.5, A = 2 and C = 0. Mantissa and shift stay 0
      // in this branch.
      const float inv = 1.0f / float(end - start);
      a = float(far - near) * inv;
      c = float(start - near) * inv;
    }
  } else {
    int32_t exponent = 0;
    if (!degenerate) {
      // A = far * near / ((end - start) * (far - near)), B = far / (far - near), C = start / (end
      // - start). For 10-50 over 1-100, B is about 1.0101 and is halved once, so the shift is 2
      // and A is divided by 4. The casts to float are part of the result: rounding elsewhere would
      // change the low bits of the register words.
      const float d1 = float(far - near), d2 = float(end - start);
      a = float(far * near) / (d2 * d1);
      const double ratio = far / double(d1);
      b = float(ratio);
      c = float(start / double(d2));
      // The limit is 1 + 2^-24, the largest double that still rounds to 1.0f. Halving stops at 1.0
      // itself, so B = 2 ends as 1.0 and not 0.5.
      if (ratio > 1.0000000596046448) {
        while (b > 1.0f) {
          b *= 0.5f;
          ++exponent;
        }
      }
      // The test for b > 0 keeps a zero or negative B out of the loop, which doubling could never
      // bring up to 0.5.
      while (b > 0.0f && b < 0.5f) {
        b *= 2.0f;
        --exponent;
      }
    }
    // The degenerate range too gets its shift and mantissa: A = 0, B = 0.5.
    const int32_t s = exponent + 1;
    // Shifting by a negative count or by 32 and more is undefined in C++, so those cases take 0.
    // The division then yields an infinity for a nonzero A, the value the register word carries.
    const uint32_t divisor = s >= 0 && s <= 31 ? 1u << s : 0;
    a = float(double(a) / double(divisor));
    // B between 0.5 and 1.0 becomes 0x40000F to 0x80001E. A negative B is clamped to 0 by
    // float_to_u32.
    mantissa = float_to_u32(b * kFogMantissaScale);
    shift = uint32_t(s);
  }
  write_bp(g, kBpFogA | fog_float(a));
  write_bp(g, kBpFogB | (mantissa & 0xFFFFFF));
  write_bp(g, kBpFogShift | (shift & 0x1F));
  // C fills the low 20 bits, with the orthographic flag in bit 20 and the type in bits 21-23. Type
  // 10 with C = 0 gives 0x500000.
  write_bp(g, kBpFogC | fog_float(c) | ((type >> 3) & 1) << 20 | (type & 7) << 21);
  // The colour is read as RGBA; the shift drops alpha and leaves the top byte free for the
  // register number.
  write_bp(g, kBpFogColor | color >> 8);
  return native_return(ctx, 0);
}

bool n_set_fog_range_adj(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t enable = arg(ctx, 0), center = arg(ctx, 1), table = arg(ctx, 2);
  // Just the low byte of the flag counts, so 0x100 means off. The table is then not read and its
  // pointer may be anything.
  if (enable & 0xFF) {
    GuestRam ram(ctx);
    for (uint32_t i = 0; i < 5; ++i) {
      const uint32_t first = ram.read16(table + 4 * i), second = ram.read16(table + 4 * i + 2);
      // Ten 12-bit factors go two to a register, the first in the low half. The register number
      // rises by one per round, 0xE9 to 0xED; factors 1 and 2 give 0xE9002001.
      write_bp(g, (kBpFogRangeK + (i << 24)) | (first & 0xFFF) | (second & 0xFFF) << 12);
    }
  }
  // Centre 320 gives 662 = 0x296, and the enable bit makes it 0x696.
  write_bp(g, kBpFogRange | ((center + kScissorOffset) & 0x3FF) | (enable & 1) << 10);
  return native_return(ctx, 0);
}

// ---- Performance counters -----------------------------------------------------------------------

constexpr uint32_t kXfMetric = 0x06;
constexpr uint8_t kCpMetric = 0x20;
// Counter 0 has two BP registers, counter 1 has one. Written with no payload, these words switch a
// counter off.
constexpr uint32_t kBpMetric0a = 0x23000000, kBpMetric0b = 0x24000000, kBpMetric1 = 0x67000000;
// Values for selections 0-9. Selections 10 and 34 also use the XF register, but metric0_on handles
// them by themselves.
constexpr uint32_t kMetric0Xf[10] = {627, 330, 363, 132, 198, 528, 594, 561, 429, 462};
// Complete words, register number included: the first 16 entries go to register 0x23 and the last
// 7 to 0x24. metric0_off relies on the same split at selection 26.
constexpr uint32_t kMetric0Bp[23] = {  // selections 11-33
    0x2300AE7F, 0x23008E7F, 0x23009E7F, 0x23001E7F, 0x2300AC3F, 0x2300AC7F, 0x2300ACBF, 0x2300ACFF,
    0x2300AD3F, 0x2300AD7F, 0x2300ADBF, 0x2300ADFF, 0x2300AE3F, 0x2300A27F, 0x2300A67F, 0x2300AA7F,
    0x2402C0C6, 0x2402C16B, 0x2402C0E7, 0x2402C108, 0x2402C129, 0x2402C14A, 0x2402C1AD};
constexpr uint32_t kMetric1Bp[9] = {66, 132, 99, 297, 331, 397, 463, 529, 594};  // selections 0-8
constexpr uint32_t kMetric1Cp[8] = {2, 3, 4, 5, 6, 7, 9, 8};                     // selections 9-16

void set_cp_metric(GxNatives& g, uint32_t code) {
  g.state.cp_metric = with_field(g.state.cp_metric, 4, 4, code);
  stream_put_cp(g.stream, kCpMetric, g.state.cp_metric);
}

// Clears the register the old selection used, so the ranges must match those of metric0_on.
// Selections above 34 use none and write nothing.
void metric0_off(GxNatives& g, uint32_t m) {
  if (m == 34 || m <= 10) stream_put_xf(g.stream, kXfMetric, 0);
  else if (m <= 26) write_bp(g, kBpMetric0a);
  else if (m <= 33) write_bp(g, kBpMetric0b);
}
// Selections 17-20 and those above 21 have no register, so nothing is written for them.
void metric1_off(GxNatives& g, uint32_t m) {
  if (m == 21 || m < 9) write_bp(g, kBpMetric1);
  else if (m <= 16) set_cp_metric(g, 0);
}
void metric0_on(GxNatives& g, uint32_t m) {
  if (m <= 9) stream_put_xf(g.stream, kXfMetric, kMetric0Xf[m]);
  else if (m == 10) stream_put_xf(g.stream, kXfMetric, 339);
  else if (m == 34) stream_put_xf(g.stream, kXfMetric, 33);
  else if (m <= 33) write_bp(g, kMetric0Bp[m - 11]);
}
// The order of the tests keeps both table indexes in bounds: m - 9 is reached when m is 9 to 16.
void metric1_on(GxNatives& g, uint32_t m) {
  if (m <= 8) write_bp(g, kBpMetric1 | kMetric1Bp[m]);
  else if (m == 21) write_bp(g, kBpMetric1 | 0x21);
  else if (m <= 16) set_cp_metric(g, kMetric1Cp[m - 9]);
}

bool n_set_gp_metric(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& s = g.state;
  const uint32_t m0 = arg(ctx, 0), m1 = arg(ctx, 1);
  argument_in_range(g, "GXSetGPMetric", "counter 0", m0, 35);
  argument_in_range(g, "GXSetGPMetric", "counter 1", m1, 23);
  // The old counters go off before the new ones come on. Old and new can share a register, and in
  // the reverse order the clearing write would wipe out the new selection.
  metric0_off(g, s.metric0);
  metric1_off(g, s.metric1);
  metric0_on(g, m0);
  metric1_on(g, m1);
  // Stored even when out of range, so that the next call knows there is nothing to switch off.
  s.metric0 = m0;
  s.metric1 = m1;
  return native_return(ctx, 0);
}

bool n_clear_gp_metric(CpuContext* ctx, uint32_t) {
  // Enters without frame_start, so a draw still open in the stream stays open.
  native_enter(ctx);
  return native_return(ctx, 0);
}

bool n_pix_mode_sync(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // Sends the PE control word again unchanged, since the write itself is the point.
  write_bp(g, g.state.pe_control);
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> raster_natives() {
  // Static storage keeps the returned span valid after the call. find_native matches these names
  // exactly, so a misspelt one is not found.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXPixModeSync", n_pix_mode_sync},
      {"GXSetGPMetric", n_set_gp_metric},
      {"GXClearGPMetric", n_clear_gp_metric},
      {"GXSetLineWidth", n_set_line_width},
      {"GXSetPointSize", n_set_point_size},
      {"GXEnableTexOffsets", n_enable_tex_offsets},
      {"GXSetCullMode", n_set_cull_mode},
      {"GXSetCoPlanar", n_set_co_planar},
      {"__GXSetGenMode", n_set_gen_mode},
      {"GXSetScissor", n_set_scissor},
      {"GXSetScissorBoxOffset", n_set_scissor_box_offset},
      {"GXSetClipMode", n_set_clip_mode},
      {"GXSetFog", n_set_fog},
      {"GXSetFogRangeAdj", n_set_fog_range_adj},
      {"GXSetBlendMode", n_set_blend_mode},
      {"GXSetColorUpdate", n_set_color_update},
      {"GXSetAlphaUpdate", n_set_alpha_update},
      {"GXSetZMode", n_set_z_mode},
      {"GXSetZCompLoc", n_set_z_comp_loc},
      {"GXSetPixelFmt", n_set_pixel_fmt},
      {"GXSetDither", n_set_dither},
      {"GXSetDstAlpha", n_set_dst_alpha},
      {"GXSetFieldMask", n_set_field_mask},
      {"GXSetFieldMode", n_set_field_mode},
  };
  return kNatives;
}

}  // namespace zarn::gx
