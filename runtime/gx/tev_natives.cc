// TEV and indirect texturing natives: the stage, order, konstant-selector and indirect words,
// each written as a BP word when it changes; the stage counts go into gen mode and wait for its
// flush. GXSetTevOp and GXSetTevOrder read the SDK's own tables in guest memory.
#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"

namespace zarn::gx {

namespace {

// Arguments arrive in guest registers, with colours, the SDK tables and the last arguments of
// GXSetTevIndirect read from guest memory, and leave as packed BP words. Where several natives own
// fields of one word, the word is kept in the GX state, and a native replaces its own fields and
// sends the whole word again. Apart from the GXSetTevOp colour word and the indirect scales, those
// stored words must already hold their register number in the top byte. Colour registers, the
// alpha compare and the indirect stage words are built afresh on each call. The stage counts
// change gen mode and set dirty bits.
constexpr uint32_t kTevModes = 5, kTevOpTableWords = 4 * kTevModes;
constexpr uint32_t kRasChannels = 9, kNoChannel = 0xFF, kNoChannelCode = 7;
constexpr uint32_t kBpTevColorReg = 0xE0, kBpAlphaCompare = 0xF3000000, kBpTevIndirect = 0x10,
                   kBpIndirectScale = 0x25;
constexpr uint32_t kKonstBit = 1u << 23;

// Goes on with the low four bits even when the check fails, so the result can index the per-stage
// arrays: stage 17 is handled as stage 1.
uint32_t stage_of(GxNatives& g, const char* native, uint32_t stage) {
  argument_in_range(g, native, "stage", stage, kTevStages);
  return stage & 0xF;
}

bool n_set_tev_op(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t s = stage_of(g, "GXSetTevOp", arg(ctx, 0)), mode = arg(ctx, 1);
  // The mode indexes a guest table and is not masked. Mode 5 would read the first word of the next
  // group, so the call ends before any word changes.
  if (!argument_in_range(g, "GXSetTevOp", "mode", mode, kTevModes)) return native_return(ctx, 0);
  // Colour words of stage 0, of the other stages, then the alpha words likewise.
  GuestRam ram(ctx);
  // Each group holds five words, so stage 3 with mode 4 reads colour word 9 and alpha word 19.
  const uint32_t set = s == 0 ? 0 : kTevModes;
  const uint32_t color = ram.read32(g.sdk.tev_op_tables + 4 * (set + mode));
  const uint32_t alpha = ram.read32(g.sdk.tev_op_tables + 4 * (2 * kTevModes + set + mode));
  NativeGxState& st = g.state;
  // The colour word is replaced whole, its register number rebuilt: stage 3 gives 0xC6. The alpha
  // word below keeps the top byte it already has.
  st.tev_color[s] = (0xC0 + 2 * s) << 24 | (color & 0xFFFFFF);
  st.tev_alpha[s] = (st.tev_alpha[s] & 0xFF00000F) | (alpha & 0xFFFFF0);  // the swap fields stay
  write_bp(g, st.tev_color[s]);
  write_bp(g, st.tev_alpha[s]);
  return native_return(ctx, 0);
}

bool n_set_tev_color_in(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t s = stage_of(g, "GXSetTevColorIn", arg(ctx, 0));
  uint32_t& w = g.state.tev_color[s];
  for (int i = 0; i < 4; ++i) {
    argument_in_range(g, "GXSetTevColorIn", "input", arg(ctx, 1 + i), 16);
    // The first input takes the highest nibble, so 8, 9, 10, 15 give 0x89AF. The operation fields
    // above bit 15 stay.
    w = with_field(w, 12 - 4 * i, 4, arg(ctx, 1 + i) & 0xF);
  }
  write_bp(g, w);
  return native_return(ctx, 0);
}

bool n_set_tev_alpha_in(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t s = stage_of(g, "GXSetTevAlphaIn", arg(ctx, 0));
  uint32_t& w = g.state.tev_alpha[s];
  for (int i = 0; i < 4; ++i) {
    argument_in_range(g, "GXSetTevAlphaIn", "input", arg(ctx, 1 + i), 8);
    // Three bits each from bit 13 down, which leaves bits 0-3 to the swap selections: 4, 5, 6, 7
    // give 0x9770.
    w = with_field(w, 13 - 3 * i, 3, arg(ctx, 1 + i) & 7);
  }
  write_bp(g, w);
  return native_return(ctx, 0);
}

// Operations above 1 are the compare operations: bias field 3, their scale field from the op.
void set_tev_op(CpuContext* ctx, const char* native, uint32_t* words) {
  GxNatives& g = frame_start(ctx);
  const uint32_t s = stage_of(g, native, arg(ctx, 0));
  const uint32_t op = arg(ctx, 1), bias = arg(ctx, 2), scale = arg(ctx, 3), clamp = arg(ctx, 4), out = arg(ctx, 5);
  argument_in_range(g, native, "operation", op, 16);
  argument_in_range(g, native, "bias", bias, 4);
  argument_in_range(g, native, "scale", scale, 4);
  argument_in_range(g, native, "output", out, 4);
  // Clears bias, operation and scale (bits 16-18 and 20-21). The low 16 bits, which hold the
  // inputs, are kept.
  uint32_t w = (words[s] & 0xFFC8FFFF) | (op & 1) << 18;
  // A compare ignores the caller's bias and scale. Bits 1 and 2 of the operation land in bits 20
  // and 21, so operation 8 gives 0x030000 and operation 14 gives 0x330000.
  if (op > 1) w |= ((op & 6) << 19) | 0x30000;
  else w |= (bias & 3) << 16 | (scale & 3) << 20;
  // Clamp (bit 19) and output (bits 22-23) apply to both kinds. Operation 0 with bias 1, scale 2,
  // clamp 1 and output 3 gives 0xE90000.
  w = (w & 0xFF37FFFF) | (clamp & 1) << 19 | (out & 3) << 22;
  words[s] = w;
  write_bp(g, w);
}
bool n_set_tev_color_op(CpuContext* ctx, uint32_t) {
  // The array passed in decides which registers are written, since its words hold the register
  // numbers; the operation fields sit at the same bits for colour and alpha.
  set_tev_op(ctx, "GXSetTevColorOp", gx_of(ctx).state.tev_color);
  return native_return(ctx, 0);
}
bool n_set_tev_alpha_op(CpuContext* ctx, uint32_t) {
  set_tev_op(ctx, "GXSetTevAlphaOp", gx_of(ctx).state.tev_alpha);
  return native_return(ctx, 0);
}

// ZARN_GX_TEV_COLOR_TRACE, read at the first TEV colour call: on when it begins with "1",
// whatever follows.
void trace_tev_color(CpuContext* ctx, GxNatives& g, char kind, uint32_t id, uint32_t color) {
  // Negative means the variable has not been read yet. The answer is then kept in this GxNatives,
  // so a later change of the environment has no effect on it.
  if (g.tev_color_trace < 0) {
    const char* value = std::getenv("ZARN_GX_TEV_COLOR_TRACE");
    g.tev_color_trace = value && value[0] == '1';
  }
  if (g.tev_color_trace) std::fprintf(stderr, "TEVCOLOR %c %u %08X %08X\n", kind, id, color, ctx->state.lr);
}

// The two words of a colour register: red and alpha, blue and green, with 11 bits each field.
void write_color_regs(GxNatives& g, uint32_t id, uint32_t r, uint32_t gr, uint32_t b, uint32_t a, uint32_t extra,
                      int bg_writes) {
  // The fields are not masked here, so callers must pass at most 11 bits each: a twelfth bit of
  // alpha would set bit 23, the konstant mark. For register 1, 0x11223344 gives E2044011 and
  // E3022033.
  const uint32_t ra = (kBpTevColorReg + 2 * id) << 24 | r | a << 12 | extra;
  const uint32_t bg = (kBpTevColorReg + 2 * id + 1) << 24 | b | gr << 12 | extra;
  write_bp(g, ra);
  for (int i = 0; i < bg_writes; ++i) write_bp(g, bg);  // the hardware takes a colour over three writes
}

bool n_set_tev_color(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t id = arg(ctx, 0), c = GuestRam(ctx).read32(arg(ctx, 1));
  // Traced before the check and the mask, so the line shows the register number as the game passed
  // it.
  trace_tev_color(ctx, g, 'C', id, c);
  argument_in_range(g, "GXSetTevColor", "register", id, 4);
  write_color_regs(g, id & 3, c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 0, 3);
  return native_return(ctx, 0);
}

bool n_set_tev_k_color(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t id = arg(ctx, 0), c = GuestRam(ctx).read32(arg(ctx, 1));
  trace_tev_color(ctx, g, 'K', id, c);
  argument_in_range(g, "GXSetTevKColor", "register", id, 4);
  // Konstants share their register numbers with the ordinary colours, and bit 23 tells them apart,
  // so it goes into both words.
  write_color_regs(g, id & 3, c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, kKonstBit, 1);
  return native_return(ctx, 0);
}

bool n_set_tev_color_s10(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t id = arg(ctx, 0), p = arg(ctx, 1);
  argument_in_range(g, "GXSetTevColorS10", "register", id, 4);
  // Red, green, blue and alpha are consecutive 16-bit values. The mask keeps the low 11 bits of
  // the two's complement form: -100 (0xFF9C) becomes 0x79C.
  write_color_regs(g, id & 3, ram.read16(p) & 0x7FF, ram.read16(p + 2) & 0x7FF, ram.read16(p + 4) & 0x7FF,
                   ram.read16(p + 6) & 0x7FF, 0, 3);
  return native_return(ctx, 0);
}

// Konstant selections of a stage pair share one word: odd stages in the upper fields.
void set_konst_sel(CpuContext* ctx, const char* native, uint32_t even_first, uint32_t odd_first) {
  GxNatives& g = frame_start(ctx);
  const uint32_t s = stage_of(g, native, arg(ctx, 0)), sel = arg(ctx, 1);
  argument_in_range(g, native, "selection", sel, 32);
  // Bits 0-3 of the same word belong to the swap tables, so only the five bits of this selection
  // may change.
  uint32_t& w = g.state.konst_select[s >> 1];
  w = with_field(w, s & 1 ? odd_first : even_first, 5, sel & 0x1F);
  write_bp(g, w);
}
bool n_set_tev_k_color_sel(CpuContext* ctx, uint32_t) {
  // First bits for an even and an odd stage: selection 0x0C on stage 1 becomes 0x30000.
  set_konst_sel(ctx, "GXSetTevKColorSel", 4, 14);
  return native_return(ctx, 0);
}
bool n_set_tev_k_alpha_sel(CpuContext* ctx, uint32_t) {
  set_konst_sel(ctx, "GXSetTevKAlphaSel", 9, 19);
  return native_return(ctx, 0);
}

bool n_set_tev_swap_mode(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t s = stage_of(g, "GXSetTevSwapMode", arg(ctx, 0));
  argument_in_range(g, "GXSetTevSwapMode", "rasterized swap", arg(ctx, 1), 4);
  argument_in_range(g, "GXSetTevSwapMode", "texture swap", arg(ctx, 2), 4);
  // The swap selections are the low four bits of the alpha word, next to the inputs. Rasterized
  // swap 2 and texture swap 1 give 6.
  uint32_t& w = g.state.tev_alpha[s];
  w = with_field(w, 0, 2, arg(ctx, 1) & 3);
  w = with_field(w, 2, 2, arg(ctx, 2) & 3);
  write_bp(g, w);
  return native_return(ctx, 0);
}

bool n_set_tev_swap_mode_table(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t id = arg(ctx, 0);
  argument_in_range(g, "GXSetTevSwapModeTable", "table", id, 4);
  for (uint32_t half = 0; half < 2; ++half) {
    // A table spans two words, red and green in the first, blue and alpha in the second. Table 1
    // with 0, 1, 2, 3 puts 4 into word 2 and 0xE into word 3.
    uint32_t& w = g.state.konst_select[2 * (id & 3) + half];
    w = with_field(w, 0, 2, arg(ctx, 1 + 2 * half) & 3);
    w = with_field(w, 2, 2, arg(ctx, 2 + 2 * half) & 3);
    write_bp(g, w);
  }
  return native_return(ctx, 0);
}

bool n_set_tev_order(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  NativeGxState& st = g.state;
  const uint32_t s = stage_of(g, "GXSetTevOrder", arg(ctx, 0));
  const uint32_t coord = arg(ctx, 1), map = arg(ctx, 2), channel = arg(ctx, 3);
  // Kept as passed, flag included; the BP word takes only a three-bit map number.
  st.stage_map[s] = map;
  uint32_t coord_field = 0;
  if (coord < 8) {
    st.stage_coord_enable |= 1u << s;
    coord_field = coord;
  } else {
    st.stage_coord_enable &= ~(1u << s);
  }
  // A channel past the SDK's table is no channel.
  uint32_t code = kNoChannelCode;
  // "No channel" is tested first so that it does not count as a bad argument, and the range check
  // must precede the read, which would otherwise run past the nine-word table.
  if (channel != kNoChannel && argument_in_range(g, "GXSetTevOrder", "channel", channel, kRasChannels))
    code = GuestRam(ctx).read32(g.sdk.ras_channel_table + 4 * channel) & 7;
  // A map with the texturing-off flag keeps its number but not its enable bit: 0x103 gives field 3
  // with bit 6 clear.
  const uint32_t map_field = (map & ~kMapGivenTexturingOff) < 8 ? map & 7 : 0;
  const uint32_t map_enable = map != kNoTextureMap && !(map & kMapGivenTexturingOff);
  const uint32_t fields = map_field | coord_field << 3 | map_enable << 6 | code << 7;
  uint32_t& w = st.tev_order[s >> 1];
  // Ten bits per stage, the odd one from bit 12. Stage 5 with coordinate 3, map 6 and code 7 packs
  // to 0x3DE and lands as 0x3DE000 beside stage 4's bits.
  w = with_field(w, s & 1 ? 12 : 0, 10, fields);
  write_bp(g, w);
  st.dirty |= kDirtySuRegs;
  return native_return(ctx, 0);
}

bool n_set_num_tev_stages(CpuContext* ctx, uint32_t) {
  GxNatives& g = native_enter(ctx);
  // The field holds the count less one, so two stages give 0x400. A count of 0 wraps round, fails
  // the check and is stored as 15.
  argument_in_range(g, "GXSetNumTevStages", "count", arg(ctx, 0) - 1, kTevStages);
  g.state.gen_mode = with_field(g.state.gen_mode, 10, 4, (arg(ctx, 0) - 1) & 0xF);
  g.state.dirty |= kDirtyGenMode;
  return native_return(ctx, 0);
}

bool n_set_alpha_compare(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  argument_in_range(g, "GXSetAlphaCompare", "compare 0", arg(ctx, 0), 8);
  argument_in_range(g, "GXSetAlphaCompare", "operation", arg(ctx, 2), 4);
  argument_in_range(g, "GXSetAlphaCompare", "compare 1", arg(ctx, 3), 8);
  write_bp(g, kBpAlphaCompare | (arg(ctx, 1) & 0xFF) | (arg(ctx, 4) & 0xFF) << 8 | (arg(ctx, 0) & 7) << 16 |
                  (arg(ctx, 3) & 7) << 19 | (arg(ctx, 2) & 3) << 22);
  return native_return(ctx, 0);
}

// The ninth and tenth arguments come from the caller's stack frame.
bool n_set_tev_indirect(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  GuestRam ram(ctx);
  const uint32_t stage = stage_of(g, "GXSetTevIndirect", arg(ctx, 0));
  // The native runs in place of the guest function, so r1 still points to the caller's frame,
  // where stack arguments start at offset 8. Byte 11 is the low byte of the big-endian ninth
  // argument.
  const uint32_t lod = ram.read8(ctx->state.gpr[1] + 11), alpha = ram.read32(ctx->state.gpr[1] + 12);
  argument_in_range(g, "GXSetTevIndirect", "indirect stage", arg(ctx, 1), 4);
  argument_in_range(g, "GXSetTevIndirect", "matrix", arg(ctx, 4), 16);
  const uint32_t word = (kBpTevIndirect + stage) << 24 | (arg(ctx, 1) & 3) | (arg(ctx, 2) & 3) << 2 |
                        (arg(ctx, 3) & 7) << 4 | (alpha & 3) << 7 | (arg(ctx, 4) & 0xF) << 9 |
                        (arg(ctx, 5) & 7) << 13 | (arg(ctx, 6) & 7) << 16 | (lod & 1) << 19 |
                        (arg(ctx, 7) & 1) << 20;
  write_bp(g, word);
  return native_return(ctx, 0);
}

bool n_set_ind_tex_coord_scale(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t stage = arg(ctx, 0);
  // A bad stage drops the call here instead of being masked, so no word beyond the two stage pairs
  // is touched.
  if (argument_in_range(g, "GXSetIndTexCoordScale", "indirect stage", stage, 4)) {
    uint32_t& w = g.state.indirect_scale[stage >> 1];
    const uint32_t shift = stage & 1 ? 8 : 0;
    w = with_field(w, shift, 4, arg(ctx, 1) & 0xF);
    w = with_field(w, shift + 4, 4, arg(ctx, 2) & 0xF);
    // The word carries its register number whatever GXInit left there: never BP 0 (gen mode).
    w = (w & 0xFFFFFF) | (kBpIndirectScale + (stage >> 1)) << 24;
    write_bp(g, w);
  }
  return native_return(ctx, 0);
}

bool n_set_num_ind_stages(CpuContext* ctx, uint32_t) {
  GxNatives& g = native_enter(ctx);
  argument_in_range(g, "GXSetNumIndStages", "count", arg(ctx, 0), 5);
  // Stored as it is, not less one, since zero indirect stages is a valid count.
  g.state.gen_mode = with_field(g.state.gen_mode, 16, 3, arg(ctx, 0) & 7);
  g.state.dirty |= kDirtyIndStages | kDirtyGenMode;
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> tev_natives() {
  // Static storage keeps the returned span valid after the call.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXSetTevIndirect", n_set_tev_indirect},
      {"GXSetIndTexCoordScale", n_set_ind_tex_coord_scale},
      {"GXSetNumIndStages", n_set_num_ind_stages},
      {"GXSetTevOp", n_set_tev_op},
      {"GXSetTevColorIn", n_set_tev_color_in},
      {"GXSetTevAlphaIn", n_set_tev_alpha_in},
      {"GXSetTevColorOp", n_set_tev_color_op},
      {"GXSetTevAlphaOp", n_set_tev_alpha_op},
      {"GXSetTevColor", n_set_tev_color},
      {"GXSetTevColorS10", n_set_tev_color_s10},
      {"GXSetTevKColor", n_set_tev_k_color},
      {"GXSetTevKColorSel", n_set_tev_k_color_sel},
      {"GXSetTevKAlphaSel", n_set_tev_k_alpha_sel},
      {"GXSetTevSwapMode", n_set_tev_swap_mode},
      {"GXSetTevSwapModeTable", n_set_tev_swap_mode_table},
      {"GXSetAlphaCompare", n_set_alpha_compare},
      {"GXSetTevOrder", n_set_tev_order},
      {"GXSetNumTevStages", n_set_num_tev_stages},
  };
  return kNatives;
}

}  // namespace zarn::gx
