// EFB copy natives: the source, destination, clamp, gamma, scale, clear colour and filter of
// display copies (EFB to XFB) and texture copies (EFB to a texture), and the two triggers, which
// write the copy words together with the temporary z, blend and PE state a clearing copy needs.
// The BP 0x52 word tells the two kinds apart (bit 14: display copy).
#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"

namespace zarn::gx {

namespace {

// Turns the game's copy calls into BP words, each with its register number in the top byte.
// Source, stride, format, clamp and gamma are only stored, in one CopyWords for display copies and
// one for texture copies, and reach the FIFO when a trigger runs write_copy. Vertical scale, clear
// values and filter are written at once and so apply to both kinds. A trigger may override z,
// blend and PE state around its copy and afterwards rewrites the words kept in the shared state.
// bridge_registers.h uses some of these names for bare register numbers.
constexpr uint32_t kBpCopySource = 0x49000000, kBpCopySize = 0x4A000000, kBpCopyDest = 0x4B000000,
                   kBpCopyStride = 0x4D000000, kBpCopyYScale = 0x4E000000, kBpClearAr = 0x4F000000,
                   kBpClearGb = 0x50000000, kBpClearZ = 0x51000000, kBpCopyControl = 0x52000000,
                   kBpFilter0 = 0x53000000, kBpFilter1 = 0x54000000, kBpBoxLeftRight = 0x550003FF,
                   kBpBoxTopBottom = 0x560003FF;
// The first is a mask, while the other two are bit positions.
constexpr uint32_t kDisplayCopyBit = 1u << 14, kClearBit = 11, kPeZBeforeTexture = 6;
constexpr uint32_t kPixelFormatZ24 = 3;
constexpr uint32_t kDefaultSamples[4] = {0x01666666, 0x02666666, 0x03666666, 0x04666666};
// Unpacked as in n_set_copy_filter, the seven weights are 0, 0, 21, 22, 21, 0, 0, which add up to
// 64.
constexpr uint32_t kDefaultFilter0 = 0x53595000, kDefaultFilter1 = 0x54000015;
constexpr uint32_t kMaxXfbLines = 1024;

// Sizes are stored minus one in ten bits: 640x480 becomes 639 | 479 << 10, or 0x4A077E7F with the
// register number. A size of 0 wraps to 0x3FF, which reads back as 1024.
void set_source(CpuContext* ctx, CopyWords& words) {
  const uint32_t left = arg(ctx, 0), top = arg(ctx, 1), width = arg(ctx, 2), height = arg(ctx, 3);
  words.source = kBpCopySource | (left & 0x3FF) | (top & 0x3FF) << 10;
  words.size = kBpCopySize | ((width - 1) & 0x3FF) | ((height - 1) & 0x3FF) << 10;
}

bool n_set_disp_copy_src(CpuContext* ctx, uint32_t) {
  set_source(ctx, frame_start(ctx).state.display_copy);
  return native_return(ctx, 0);
}
bool n_set_tex_copy_src(CpuContext* ctx, uint32_t) {
  set_source(ctx, frame_start(ctx).state.texture_copy);
  return native_return(ctx, 0);
}

bool n_set_disp_copy_dst(CpuContext* ctx, uint32_t) {
  // The stride counts units of 16 pixels, rounded down: a width of 640 gives 40.
  frame_start(ctx).state.display_copy.stride = kBpCopyStride | ((arg(ctx, 0) >> 4) & 0x3FF);
  return native_return(ctx, 0);
}

// log2 of a texture format's tile width, which the stride counts in.
uint32_t tile_shift(uint32_t format) {
  switch (format) {
    case 0: case 1: case 2: case 8: case 9: case 14: case 17: case 32: case 34: case 39: case 40: case 41:
    case 42: case 48: case 57: case 58:
      return 3;
    case 3: case 4: case 5: case 6: case 10: case 19: case 22: case 35: case 43: case 44: case 60:
      return 2;
    default:
      return 0;
  }
}

bool n_set_tex_copy_dst(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t width = arg(ctx, 0), format = arg(ctx, 2), mipmap = arg(ctx, 3);
  NativeGxState& s = g.state;
  CopyWords& c = s.texture_copy;
  // Value 3 sets both bits of 0x18000, which the bridge reads as an intensity copy; this is what
  // separates formats 0 to 3 from colour formats with the same low bits.
  c.control = with_field(c.control, 15, 2, format < 4 || format == 38 ? 3 : 2);
  s.texture_copy_is_depth = (format >> 4) & 1;
  const uint32_t t = tile_shift(format);
  const uint32_t w = (width & 0xFFFF) ? width & 0xFFFF : 1;
  // Rounds up to whole tiles: 100 texels of an 8-wide format take 13. At 100 texels RGBA8 has 25
  // tiles and a stride of 50; masking out 0x10 gives the depth format 22 the same doubling.
  const uint32_t tiles = ((w + (1u << t) - 1) >> t) << ((format & ~0x10u) == 6 ? 1 : 0);  // RGBA8 takes two
  c.stride = kBpCopyStride | (tiles & 0x3FF);
  // Format 19 becomes code 11, split into bit 3 and, in bits 4-6, the value 3. The bridge joins
  // them back into 11 and, for a Z24 EFB, looks up 0x13, which is 19 again.
  const uint32_t code = format == 19 ? 11 : format & 0xF;
  c.control = with_field(c.control, 3, 1, (code >> 3) & 1);
  c.control = with_field(c.control, 4, 3, code & 7);
  c.control = with_field(c.control, 9, 1, mipmap & 1);
  return native_return(ctx, 0);
}

bool n_set_disp_copy_frame2field(CpuContext* ctx, uint32_t) {
  NativeGxState& s = frame_start(ctx).state;
  s.display_copy.control = with_field(s.display_copy.control, 12, 2, arg(ctx, 0) & 3);
  // The texture copy's field is cleared whatever the argument, so field selection affects display
  // copies alone.
  s.texture_copy.control = with_field(s.texture_copy.control, 12, 2, 0);
  return native_return(ctx, 0);
}

bool n_set_copy_clamp(CpuContext* ctx, uint32_t) {
  NativeGxState& s = frame_start(ctx).state;
  s.display_copy.control = with_field(s.display_copy.control, 0, 2, arg(ctx, 0) & 3);
  s.texture_copy.control = with_field(s.texture_copy.control, 0, 2, arg(ctx, 0) & 3);
  return native_return(ctx, 0);
}

bool n_set_disp_copy_gamma(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXSetDispCopyGamma", "gamma", arg(ctx, 0), 3);
  // The value is masked and stored whatever the range check finds.
  g.state.display_copy.control = with_field(g.state.display_copy.control, 7, 2, arg(ctx, 0) & 3);
  return native_return(ctx, 0);
}

// The XFB lines of the current display copy height at vertical scale 256 / s.
uint32_t xfb_lines(uint32_t height, uint32_t s) {
  if (s == 0) return 0;
  uint32_t lines = (height - 1) * 256 / s + 1;
  if (s > 128 && s < 256) {
    uint32_t odd = s;
    while ((odd & 1) == 0) odd >>= 1;
    if (height % odd == 0) ++lines;
  }
  return lines > kMaxXfbLines ? kMaxXfbLines : lines;
}

bool n_set_disp_copy_y_scale(CpuContext* ctx, uint32_t) {
  claim_fpu(ctx);
  GxNatives& g = frame_start(ctx);
  const uint32_t s = float_to_u32(float(256.0 / farg(ctx, 0))) & 0x1FF;
  // The factor goes out now, but the bit that enables scaling stays in the control word until the
  // next display copy.
  write_bp(g, kBpCopyYScale | s);
  CopyWords& c = g.state.display_copy;
  c.control = with_field(c.control, 10, 1, s != 256);
  // The height comes from the stored source size, so the result is right only if the display copy
  // source was set first.
  return native_return(ctx, xfb_lines(field(c.size, 10, 10) + 1, s));
}

bool n_set_copy_clear(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t p = arg(ctx, 0);
  const uint32_t r = ram.read8(p), gr = ram.read8(p + 1), b = ram.read8(p + 2), a = ram.read8(p + 3);
  // The bytes lie in memory as r, g, b, a but are paired as alpha with red and green with blue.
  write_bp(g, kBpClearAr | a << 8 | r);
  write_bp(g, kBpClearGb | gr << 8 | b);
  write_bp(g, kBpClearZ | (arg(ctx, 1) & 0xFFFFFF));
  return native_return(ctx, 0);
}

bool n_set_copy_filter(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t antialias = arg(ctx, 0), pattern = arg(ctx, 1), vertical = arg(ctx, 2), filter = arg(ctx, 3);
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t word = kDefaultSamples[k];
    if (antialias & 0xFF) {
      word = (0x01 + k) << 24;
      for (uint32_t p = 0; p < 3; ++p) {  // x then y of three sample points
        // The pattern holds 24 bytes: four registers of three points, two bytes each. It is read
        // only with antialiasing on, as the weights are only with the vertical filter on.
        const uint32_t at = pattern + 2 * (3 * k + p);
        word |= (ram.read8(at) & 0xF) << (8 * p) | (ram.read8(at + 1) & 0xF) << (8 * p + 4);
      }
    }
    write_bp(g, word);
  }
  if (vertical & 0xFF) {
    uint32_t k[7];
    for (uint32_t i = 0; i < 7; ++i) k[i] = ram.read8(filter + i) & 0x3F;
    write_bp(g, kBpFilter0 | k[0] | k[1] << 6 | k[2] << 12 | k[3] << 18);
    write_bp(g, kBpFilter1 | k[4] | k[5] << 6 | k[6] << 12);
  } else {
    write_bp(g, kDefaultFilter0);
    write_bp(g, kDefaultFilter1);
  }
  return native_return(ctx, 0);
}

uint32_t pixel_format(const NativeGxState& s) { return field(s.pe_control, 0, 3); }

// The temporary state of a clearing copy: z compare always and written, no blending.
void clear_state_on(GxNatives& g) {
  write_bp(g, g.state.z_mode | 0xF);
  write_bp(g, g.state.blend_mode & ~3u);
}
void clear_state_off(GxNatives& g) {
  write_bp(g, g.state.z_mode);
  write_bp(g, g.state.blend_mode);
}

// The words carry their register numbers even when their setter never ran: a word of 0 would
// be a gen mode write.
void write_copy(GxNatives& g, CopyWords& words, uint32_t dest, bool clear, uint32_t kind) {
  write_bp(g, (words.source & 0xFFFFFF) | kBpCopySource);
  write_bp(g, (words.size & 0xFFFFFF) | kBpCopySize);
  write_bp(g, (words.stride & 0xFFFFFF) | kBpCopyStride);
  write_bp(g, kBpCopyDest | ((dest >> 5) & 0x1FFFFF));
  words.control = (words.control & 0xFFB7FF) | uint32_t(clear) << kClearBit | kBpCopyControl | kind;
  write_bp(g, words.control);
}

// The clear flag is one byte: taken as set whenever that byte is non-zero, in every step.
bool n_copy_disp(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& s = g.state;
  const uint32_t dest = arg(ctx, 0);
  const bool clear = (arg(ctx, 1) & 0xFF) != 0;
  if (clear) clear_state_on(g);
  const bool z_first = field(s.pe_control, kPeZBeforeTexture, 1);
  // PE control is touched only if its z-before-texture bit is set and has to be off for this copy;
  // otherwise both the write and its restore are skipped.
  const bool pe_changed = (clear || pixel_format(s) == kPixelFormatZ24) && z_first;
  if (pe_changed) write_bp(g, s.pe_control & ~(1u << kPeZBeforeTexture));
  write_copy(g, s.display_copy, dest, clear, kDisplayCopyBit);
  if (clear) clear_state_off(g);
  if (pe_changed) write_bp(g, s.pe_control);
  return native_return(ctx, 0);
}

bool n_copy_tex(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& s = g.state;
  const uint32_t dest = arg(ctx, 0);
  const bool clear = (arg(ctx, 1) & 0xFF) != 0;
  if (clear) clear_state_on(g);
  bool pe_changed = false;
  if (s.texture_copy_is_depth && pixel_format(s) != kPixelFormatZ24) {
    // A depth copy reads the EFB as Z24 for its duration.
    write_bp(g, (s.pe_control & ~0x47u) | kPixelFormatZ24);
    pe_changed = true;
  } else if (field(s.pe_control, kPeZBeforeTexture, 1) && (clear || pixel_format(s) == kPixelFormatZ24)) {
    write_bp(g, s.pe_control & ~(1u << kPeZBeforeTexture));
    pe_changed = true;
  }
  write_copy(g, s.texture_copy, dest, clear, 0);
  if (clear) clear_state_off(g);
  // Has to follow the trigger in write_copy, or the copy would run with the game's own PE state.
  if (pe_changed) write_bp(g, s.pe_control);
  return native_return(ctx, 0);
}

bool n_clear_bounding_box(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  // Low field 1023 and high field 0 make an empty, inverted box, so that the first pixel drawn
  // sets all its edges.
  write_bp(g, kBpBoxLeftRight);
  write_bp(g, kBpBoxTopBottom);
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> copy_natives() {
  // Static storage, because the returned span only points at the table.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXSetDispCopySrc", n_set_disp_copy_src},
      {"GXSetTexCopySrc", n_set_tex_copy_src},
      {"GXSetDispCopyDst", n_set_disp_copy_dst},
      {"GXSetTexCopyDst", n_set_tex_copy_dst},
      {"GXSetDispCopyFrame2Field", n_set_disp_copy_frame2field},
      {"GXSetCopyClamp", n_set_copy_clamp},
      {"GXSetDispCopyYScale", n_set_disp_copy_y_scale},
      {"GXSetCopyClear", n_set_copy_clear},
      {"GXSetCopyFilter", n_set_copy_filter},
      {"GXSetDispCopyGamma", n_set_disp_copy_gamma},
      {"GXCopyDisp", n_copy_disp},
      {"GXCopyTex", n_copy_tex},
      {"GXClearBoundingBox", n_clear_bounding_box},
  };
  return kNatives;
}

}  // namespace zarn::gx
