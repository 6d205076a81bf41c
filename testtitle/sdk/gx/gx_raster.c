/* Raster and pixel state: gen mode fields, lines and points, scissor, clip, field masks,
   blending, z buffer and fog. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* The setters here mostly insert their arguments into a saved copy of a BP word with SET_FIELD and
   then send the whole word. That is how functions sharing a word, such as the line, point and
   field mode setters on lp_size, keep each other's bits. GXSetCullMode only marks gen mode dirty
   and leaves the sending to __GXSetGenMode, which clears the flag. Fog, the scissor offset and the
   field mask keep no copy and are built from the arguments alone. The top byte of a BP word is its
   register number, so fields must stay below bit 24. */
#define SET_FIELD(word, first, bits, value) \
  ((word) = ((word) & ~(((1u << (bits)) - 1) << (first))) | (((u32)(value) & ((1u << (bits)) - 1)) << (first)))

void GXSetCullMode(u32 mode) {
  /* Swaps the two low bits of mode, because the register codes them the other way round: 1 becomes
     2, 2 becomes 1, while 0 and 3 stay as they are. */
  SET_FIELD(__GXGenMode, 14, 2, ((mode << 1) & 2) | ((mode >> 1) & 1));
  __GXDirtyState |= GX_DIRTY_GEN_MODE;
}

void GXSetCoPlanar(BOOL enable) {
  SET_FIELD(__GXGenMode, 19, 1, enable);
  /* Register 0xFE masks the next BP write, here to bit 19 alone. Other gen mode changes still
     waiting in the saved word are therefore not applied by this write, and the dirty flag stays as
     it was. */
  GX_WRITE_BP(0xFE080000);
  GX_WRITE_BP(__GXGenMode);
}

void __GXSetGenMode(void) {
  GX_WRITE_BP(__GXGenMode);
  __GXDirtyState &= ~GX_DIRTY_GEN_MODE;
}

void GXSetLineWidth(u8 width, u32 tex_offset) {
  GXData* gx = __GXData;
  SET_FIELD(gx->lp_size, 0, 8, width);
  SET_FIELD(gx->lp_size, 16, 3, tex_offset);
  GX_WRITE_BP(gx->lp_size);
}

void GXSetPointSize(u8 size, u32 tex_offset) {
  GXData* gx = __GXData;
  SET_FIELD(gx->lp_size, 8, 8, size);
  SET_FIELD(gx->lp_size, 19, 3, tex_offset);
  GX_WRITE_BP(gx->lp_size);
}

void GXEnableTexOffsets(u32 coord, BOOL line, BOOL point) {
  /* Each coordinate owns two words and the flags sit in the first. __SetSURegs later rewrites only
     the low 17 bits of that word, so bits 18 and 19 survive a texture change. */
  u32* w = &__GXCoordScaleRegs[2 * (coord & 7)];
  SET_FIELD(*w, 18, 1, line);
  SET_FIELD(*w, 19, 1, point);
  GX_WRITE_BP(*w);
}

void GXSetScissor(u32 left, u32 top, u32 width, u32 height) {
  GXData* gx = __GXData;
  /* Screen positions are stored with 342 added. The bottom right corner is inclusive, hence 341:
     left 0 and width 640 give 342 and 981. */
  SET_FIELD(gx->scissor_tl, 0, 11, top + 342);
  SET_FIELD(gx->scissor_tl, 12, 11, left + 342);
  SET_FIELD(gx->scissor_br, 0, 11, top + height + 341);
  SET_FIELD(gx->scissor_br, 12, 11, left + width + 341);
  GX_WRITE_BP(gx->scissor_tl);
  GX_WRITE_BP(gx->scissor_br);
}

void GXSetScissorBoxOffset(s32 x, s32 y) {
  /* The offset is stored in units of two pixels, so the lowest bit is lost: x of 0 and x of 1 both
     give 171. */
  GX_WRITE_BP(0x59000000u | (((u32)(x + 342) >> 1) & 0x3FF) | (((u32)(y + 342) >> 1) & 0x3FF) << 10);
}

void GXSetClipMode(u32 mode) { GX_WRITE_XF(0x05, mode); }

void GXSetFieldMask(BOOL odd, BOOL even) { GX_WRITE_BP(0x44000000u | (odd & 1) << 1 | (even & 1)); }

void GXSetFieldMode(BOOL field_mode, BOOL half_aspect) {
  GXData* gx = __GXData;
  SET_FIELD(gx->lp_size, 22, 1, half_aspect);
  GX_WRITE_BP(gx->lp_size);
  GX_WRITE_BP(__GXBpMask);
  GX_WRITE_BP(0x68000000u | (field_mode & 0xFF));
  GX_WRITE_BP(__GXBpMask);
}

void GXSetBlendMode(u32 type, u32 src, u32 dst, u32 op) {
  GXData* gx = __GXData;
  /* Only the low bit of type lands here, so type 3 sets bit 0 as well as its own bit 11, while
     type 2 leaves bit 0 clear and sets bit 1. */
  SET_FIELD(gx->blend_mode, 0, 1, type);
  SET_FIELD(gx->blend_mode, 1, 1, type == 2);
  SET_FIELD(gx->blend_mode, 11, 1, type == 3);
  SET_FIELD(gx->blend_mode, 8, 3, src);
  SET_FIELD(gx->blend_mode, 5, 3, dst);
  SET_FIELD(gx->blend_mode, 12, 4, op);
  GX_WRITE_BP(gx->blend_mode);
}

void GXSetColorUpdate(BOOL update) {
  GXData* gx = __GXData;
  SET_FIELD(gx->blend_mode, 3, 1, update);
  GX_WRITE_BP(gx->blend_mode);
}

void GXSetAlphaUpdate(BOOL update) {
  GXData* gx = __GXData;
  SET_FIELD(gx->blend_mode, 4, 1, update);
  GX_WRITE_BP(gx->blend_mode);
}

void GXSetDither(BOOL dither) {
  GXData* gx = __GXData;
  SET_FIELD(gx->blend_mode, 2, 1, dither);
  GX_WRITE_BP(gx->blend_mode);
}

void GXSetDstAlpha(BOOL enable, u8 alpha) {
  GXData* gx = __GXData;
  SET_FIELD(gx->dst_alpha, 0, 8, alpha);
  SET_FIELD(gx->dst_alpha, 8, 1, enable);
  GX_WRITE_BP(gx->dst_alpha);
}

void GXSetZMode(BOOL compare, u32 func, BOOL update) {
  GXData* gx = __GXData;
  SET_FIELD(gx->z_mode, 0, 1, compare);
  SET_FIELD(gx->z_mode, 1, 3, func);
  SET_FIELD(gx->z_mode, 4, 1, update);
  GX_WRITE_BP(gx->z_mode);
}

void GXSetZCompLoc(BOOL before_texture) {
  SET_FIELD(__GXPeControl, 6, 1, before_texture);
  GX_WRITE_BP(__GXPeControl);
}

static u32 fog_bits(f32 f) {
  union {
    f32 f;
    u32 u;
  } v;
  v.f = f;
  /* Keeps the sign, the exponent and the top 11 mantissa bits, dropping the rest without rounding:
     1.0f is 0x3F800000 and gives 0x3F800. */
  return v.u >> 12;
}

void GXSetFog(u32 type, f32 start, f32 end, f32 near, f32 far, GXColor color) {
  f32 a = 0.0f, b = 0.5f, c = 0.0f;
  u32 mantissa = 0, shift = 0;
  s32 e = 0;
  /* An empty depth or fog range would divide by zero below, so it keeps the defaults for a, b and
     c. */
  if (far != near && end != start) {
    /* Bit 3 of type selects the orthographic form, where fog is linear in depth and b and the
       shift are not needed. */
    if (type & 8) {
      a = (far - near) / (end - start);
      c = (start - near) / (end - start);
    } else {
      /* In the perspective form b is scaled into 0.5 to 1 and e counts the halvings. With near 1
         and far 4, b is 1.333, becomes 0.667 with e of 1, and the shift sent is 2. The test for b
         above zero stops the doubling loop from running forever when far is 0. */
      a = far * near / ((end - start) * (far - near));
      b = far / (far - near);
      c = start / (end - start);
      while (b > 1.0f) b *= 0.5f, ++e;
      while (b > 0.0f && b < 0.5f) b *= 2.0f, --e;
    }
  }
  if (!(type & 8)) {
    shift = (u32)(e + 1);
    /* a is divided by the same power of two that the shift register carries, so this must follow
       the scaling of b. */
    a = a / (f32)(1u << (shift & 31));
    mantissa = (u32)(b * 8388638.0f);
  }
  GX_WRITE_BP(0xEE000000u | fog_bits(a));
  GX_WRITE_BP(0xEF000000u | (mantissa & 0xFFFFFF));
  GX_WRITE_BP(0xF0000000u | (shift & 0x1F));
  GX_WRITE_BP(0xF1000000u | fog_bits(c) | ((type >> 3) & 1) << 20 | (type & 7) << 21);
  GX_WRITE_BP(0xF2000000u | (u32)color.r << 16 | (u32)color.g << 8 | color.b);
}

void GXSetFogRangeAdj(BOOL enable, u16 center, const u16* table) {
  u32 i;
  if (enable) {
    /* Ten table entries go out two per register, 0xE9 to 0xED, each cut to 12 bits. The table is
       not read when enable is zero, so it may then be NULL. */
    for (i = 0; i < 5; ++i)
      GX_WRITE_BP((0xE9u + i) << 24 | (table[2 * i] & 0xFFF) | (u32)(table[2 * i + 1] & 0xFFF) << 12);
  }
  GX_WRITE_BP(0xE8000000u | ((center + 342) & 0x3FF) | (enable & 1) << 10);
}
