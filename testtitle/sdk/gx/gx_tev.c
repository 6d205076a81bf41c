/* TEV stages and indirect texturing (GXSetTevOp and GXSetTevOrder are in gx_shapes.S). */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* Each TEV stage has a colour word and an alpha word in saved arrays. The input setters fill the
   lower bits, the op setters fill bits 16 to 23 through tev_op, and either one sends the whole
   word, so they can be called in any order. The konst selectors and the swap tables share the ksel
   words in the same way. Colour registers, alpha compare and the indirect stage words are built
   from arguments alone, and the two stage counts only mark gen mode dirty. */
void GXSetTevColorIn(u32 stage, u32 a, u32 b, u32 c, u32 d) {
  u32* w = &__GXTevColorRegs[stage & 15];
  *w = (*w & ~0xFFFFu) | (a & 15) << 12 | (b & 15) << 8 | (c & 15) << 4 | (d & 15);
  GX_WRITE_BP(*w);
}

void GXSetTevAlphaIn(u32 stage, u32 a, u32 b, u32 c, u32 d) {
  /* Alpha inputs are three bits wide and fill bits 4 to 15. The low four bits belong to
     GXSetTevSwapMode and must be kept. */
  u32* w = &__GXTevAlphaRegs[stage & 15];
  *w = (*w & ~0xFFF0u) | (a & 7) << 13 | (b & 7) << 10 | (c & 7) << 7 | (d & 7) << 4;
  GX_WRITE_BP(*w);
}

static u32 tev_op(u32 w, u32 op, u32 bias, u32 scale, BOOL clamp, u32 out) {
  w = (w & 0xFFC8FFFF) | (op & 1) << 18;
  /* Ops above 1 are comparisons. They are marked by a bias field of 3 and reuse the scale field
     for bits 1 and 2 of op, so the bias and scale arguments are ignored: op 14 gives scale bits 3,
     op 8 gives 0. */
  if (op > 1) w |= ((op & 6) << 19) | 0x30000;
  else w |= (bias & 3) << 16 | (scale & 3) << 20;
  return (w & 0xFF37FFFF) | (clamp & 1) << 19 | (out & 3) << 22;
}

void GXSetTevColorOp(u32 stage, u32 op, u32 bias, u32 scale, BOOL clamp, u32 out) {
  u32* w = &__GXTevColorRegs[stage & 15];
  *w = tev_op(*w, op, bias, scale, clamp, out);
  GX_WRITE_BP(*w);
}

void GXSetTevAlphaOp(u32 stage, u32 op, u32 bias, u32 scale, BOOL clamp, u32 out) {
  u32* w = &__GXTevAlphaRegs[stage & 15];
  u32 swap = *w & 0xF;  /* the swap fields share the alpha word */
  *w = (tev_op(*w, op, bias, scale, clamp, out) & ~0xFu) | swap;
  GX_WRITE_BP(*w);
}

void GXSetTevColor(u32 id, GXColor color) {
  /* A colour register takes two BP registers, red with alpha and then blue with green: id 1 uses
     0xE2 and 0xE3. */
  u32 ra = (0xE0u + 2 * id) << 24 | color.r | (u32)color.a << 12;
  u32 bg = (0xE1u + 2 * id) << 24 | color.b | (u32)color.g << 12;
  GX_WRITE_BP(ra);
  GX_WRITE_BP(bg);
  GX_WRITE_BP(bg);
  GX_WRITE_BP(bg);
}

void GXSetTevColorS10(u32 id, GXColorS10 color) {
  /* Masking to 11 bits keeps the two's complement form, so -1 is sent as 0x7FF and the usable
     range is -1024 to 1023. */
  u32 ra = (0xE0u + 2 * id) << 24 | (color.r & 0x7FF) | (u32)(color.a & 0x7FF) << 12;
  u32 bg = (0xE1u + 2 * id) << 24 | (color.b & 0x7FF) | (u32)(color.g & 0x7FF) << 12;
  GX_WRITE_BP(ra);
  GX_WRITE_BP(bg);
  GX_WRITE_BP(bg);
  GX_WRITE_BP(bg);
}

void GXSetTevKColor(u32 id, GXColor color) {
  /* Konst colours share register numbers with the colours of GXSetTevColor. Bit 23 tells them
     apart; without it this would overwrite a TEV colour register. */
  GX_WRITE_BP((0xE0u + 2 * id) << 24 | 0x800000 | color.r | (u32)color.a << 12);
  GX_WRITE_BP((0xE1u + 2 * id) << 24 | 0x800000 | color.b | (u32)color.g << 12);
}

void GXSetTevKColorSel(u32 stage, u32 sel) {
  /* One word serves two stages. Even stages use bits 4 to 8 for colour and 9 to 13 for alpha, odd
     ones 14 to 18 and 19 to 23, so stage 5 has its colour selector in word 2 at bit 14. */
  u32* w = &__GXData->ksel[(stage >> 1) & 7];
  u32 shift = stage & 1 ? 14 : 4;
  *w = (*w & ~(0x1Fu << shift)) | (sel & 0x1F) << shift;
  GX_WRITE_BP(*w);
}

void GXSetTevKAlphaSel(u32 stage, u32 sel) {
  u32* w = &__GXData->ksel[(stage >> 1) & 7];
  u32 shift = stage & 1 ? 19 : 9;
  *w = (*w & ~(0x1Fu << shift)) | (sel & 0x1F) << shift;
  GX_WRITE_BP(*w);
}

void GXSetTevSwapMode(u32 stage, u32 ras, u32 tex) {
  u32* w = &__GXTevAlphaRegs[stage & 15];
  *w = (*w & ~0xFu) | (ras & 3) | (tex & 3) << 2;
  GX_WRITE_BP(*w);
}

void GXSetTevSwapModeTable(u32 table, u32 r, u32 g, u32 b, u32 a) {
  /* A swap table spans two neighbouring words, red and green in the first, blue and alpha in the
     second: table 1 uses words 2 and 3. Only the low four bits change, which leaves the konst
     selectors intact. */
  u32* w = &__GXData->ksel[2 * (table & 3)];
  w[0] = (w[0] & ~0xFu) | (r & 3) | (g & 3) << 2;
  GX_WRITE_BP(w[0]);
  w[1] = (w[1] & ~0xFu) | (b & 3) | (a & 3) << 2;
  GX_WRITE_BP(w[1]);
}

void GXSetAlphaCompare(u32 comp0, u8 ref0, u32 op, u32 comp1, u8 ref1) {
  GX_WRITE_BP(0xF3000000u | ref0 | (u32)ref1 << 8 | (comp0 & 7) << 16 | (comp1 & 7) << 19 | (op & 3) << 22);
}

void GXSetNumTevStages(u8 count) {
  /* The field holds the count less one, so 1 to 16 fit in four bits. A count of 0 would wrap to 15
     and mean sixteen stages. __GXSetSUTexRegs reads this field as the last stage number. */
  __GXGenMode = (__GXGenMode & ~0x3C00u) | ((count - 1) & 15) << 10;
  __GXDirtyState |= GX_DIRTY_GEN_MODE;
}

void GXSetTevIndirect(u32 stage, u32 ind_stage, u32 format, u32 bias, u32 matrix, u32 wrap_s, u32 wrap_t,
                      BOOL add_prev, BOOL utc_lod, u32 alpha_sel) {
  GX_WRITE_BP((0x10u + (stage & 15)) << 24 | (ind_stage & 3) | (format & 3) << 2 | (bias & 7) << 4 |
              (alpha_sel & 3) << 7 | (matrix & 15) << 9 | (wrap_s & 7) << 13 | (wrap_t & 7) << 16 |
              (utc_lod & 1) << 19 | (add_prev & 1) << 20);
}

void GXSetIndTexCoordScale(u32 ind_stage, u32 scale_s, u32 scale_t) {
  u32* w = &__GXData->ind_scale[(ind_stage >> 1) & 1];
  /* Two indirect stages share a word, each with a byte: stage 3 uses the second word, S in bits 8
     to 11 and T in bits 12 to 15. */
  u32 shift = ind_stage & 1 ? 8 : 0;
  /* The index above is masked, so the pointer stays inside the array, and a stage over 3 leaves
     without changing or sending anything. */
  if (ind_stage > 3) return;
  *w = (*w & ~(0xFFu << shift)) | (scale_s & 15) << shift | (scale_t & 15) << (shift + 4);
  *w = (*w & 0xFFFFFF) | (0x25u + (ind_stage >> 1)) << 24;
  GX_WRITE_BP(*w);
}

void GXSetNumIndStages(u8 count) {
  /* Unlike the TEV stage count, this one is stored as it is, so 0 means no indirect stages. */
  __GXGenMode = (__GXGenMode & ~0x70000u) | (count & 7) << 16;
  __GXDirtyState |= 2 | GX_DIRTY_GEN_MODE;
}
