/* EFB copies: the copy words, and the triggers that write them for a display or texture copy. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* Builds the copy words in GXData and later sends them to start a copy. Display and texture copies
   each have four words: source corner, source size, stride and control. The setters mostly change
   only these shadow words, so source, destination and options must be set before GXCopyDisp or
   GXCopyTex is called. Both of those put temporary pixel state on the pipe if needed, send the
   words through write_copy, and then restore the state from its shadows. */
void GXSetDispCopySrc(u16 left, u16 top, u16 width, u16 height) {
  GXData* gx = __GXData;
  gx->disp_copy[0] = 0x49000000u | (left & 0x3FF) | (u32)(top & 0x3FF) << 10;
  /* Sizes are stored less one so that 1024 fits in ten bits. For 640 by 480 the fields are 639 and
     479 and the word is 0x4A077E7F. A size of 0 wraps and reads as 1024. */
  gx->disp_copy[1] = 0x4A000000u | ((width - 1) & 0x3FF) | (u32)((height - 1) & 0x3FF) << 10;
}

void GXSetTexCopySrc(u16 left, u16 top, u16 width, u16 height) {
  GXData* gx = __GXData;
  gx->tex_copy[0] = 0x49000000u | (left & 0x3FF) | (u32)(top & 0x3FF) << 10;
  gx->tex_copy[1] = 0x4A000000u | ((width - 1) & 0x3FF) | (u32)((height - 1) & 0x3FF) << 10;
}

void GXSetDispCopyDst(u16 width, u16 height) { __GXData->disp_copy[2] = 0x4D000000u | ((width >> 4) & 0x3FF); }

void GXSetTexCopyDst(u16 width, u16 height, u32 format, BOOL mipmap) {
  GXData* gx = __GXData;
  u32 shift = format == 3 || format == 4 || format == 5 || format == 6 || format == 10 || format == 19 ? 2 : 3;
  u32 code = format == 19 ? 11 : format & 15;
  u32* c = &gx->tex_copy[3];
  *c = (*c & ~0x18000u) | (format < 4 || format == 38 ? 3u : 2u) << 15;
  gx->tex_copy_depth = (format >> 4) & 1;
  /* Rounds the width up to whole blocks of 4 or 8 pixels and doubles the count for format 6. A
     width of 100 in that format gives 25 blocks and a stride of 50. */
  gx->tex_copy[2] = 0x4D000000u | ((((width + (1u << shift) - 1) >> shift) << ((format & ~0x10u) == 6)) & 0x3FF);
  *c = (*c & ~0x278u) | ((code >> 3) & 1) << 3 | (code & 7) << 4 | (mipmap & 1) << 9;
}

void GXSetDispCopyFrame2Field(u32 mode) {
  GXData* gx = __GXData;
  gx->disp_copy[3] = (gx->disp_copy[3] & ~0x3000u) | (mode & 3) << 12;
  gx->tex_copy[3] &= ~0x3000u;
}

void GXSetCopyClamp(u32 clamp) {
  GXData* gx = __GXData;
  gx->disp_copy[3] = (gx->disp_copy[3] & ~3u) | (clamp & 3);
  gx->tex_copy[3] = (gx->tex_copy[3] & ~3u) | (clamp & 3);
}

u32 GXSetDispCopyYScale(f32 scale) {
  GXData* gx = __GXData;
  /* A scale of 1.0 gives 256, which leaves the scaling bit off. A scale of 1.1 gives 232, and 480
     source lines become 479 * 256 / 232 + 1, or 529. */
  u32 s = (u32)(256.0f / scale) & 0x1FF, height = ((gx->disp_copy[1] >> 10) & 0x3FF) + 1;
  GX_WRITE_BP(0x4E000000u | s);
  gx->disp_copy[3] = (gx->disp_copy[3] & ~0x400u) | (s != 256) << 10;
  /* The mask turns 512 into 0, as for a scale of 0.5, so this test also prevents a division by
     zero. */
  return s ? (height - 1) * 256 / s + 1 : 0;
}

void GXSetCopyClear(GXColor color, u32 z) {
  GX_WRITE_BP(0x4F000000u | (u32)color.a << 8 | color.r);
  GX_WRITE_BP(0x50000000u | (u32)color.g << 8 | color.b);
  GX_WRITE_BP(0x51000000u | (z & 0xFFFFFF));
}

void GXSetCopyFilter(BOOL antialias, const u8 pattern[12][2], BOOL vertical, const u8 filter[7]) {
  u32 k, p;
  for (k = 0; k < 4; ++k) {
    u32 w = (0x01u + k) << 24 | 0x666666;
    if (antialias) {
      w = (0x01u + k) << 24;
      /* Each register holds three sample pairs, one nibble per coordinate; register k takes pairs
         3k to 3k + 2 of the twelve. */
      for (p = 0; p < 3; ++p) w |= (pattern[3 * k + p][0] & 15u) << (8 * p) | (pattern[3 * k + p][1] & 15u) << (8 * p + 4);
    }
    GX_WRITE_BP(w);
  }
  if (vertical) {
    GX_WRITE_BP(0x53000000u | (filter[0] & 63) | (filter[1] & 63) << 6 | (filter[2] & 63) << 12 | (u32)(filter[3] & 63) << 18);
    GX_WRITE_BP(0x54000000u | (filter[4] & 63) | (filter[5] & 63) << 6 | (filter[6] & 63) << 12);
  } else {
    GX_WRITE_BP(0x53595000);
    GX_WRITE_BP(0x54000015);
  }
}

void GXSetDispCopyGamma(u32 gamma) {
  GXData* gx = __GXData;
  gx->disp_copy[3] = (gx->disp_copy[3] & ~0x180u) | (gamma & 3) << 7;
}

static void write_copy(u32* words, void* dest, BOOL clear, u32 kind) {
  GX_WRITE_BP(words[0]);
  GX_WRITE_BP(words[1]);
  GX_WRITE_BP(words[2]);
  GX_WRITE_BP(0x4B000000u | (((u32)dest >> 5) & 0x1FFFFF));
  /* The mask clears the register number, the clear bit and the 0x4000 bit left by the previous
     copy, while the setters' options survive. This word goes last because it starts the copy,
     which needs the other four in place. */
  words[3] = (words[3] & 0xFFB7FF) | (clear ? 0x800u : 0) | 0x52000000u | kind;
  GX_WRITE_BP(words[3]);
}

void GXCopyDisp(void* dest, BOOL clear) {
  GXData* gx = __GXData;
  BOOL pe = ((clear & 0xFF) || (__GXPeControl & 7) == 3) && (__GXPeControl & 0x40);
  /* While clearing, depth is forced on with compare function 7 and the two low blend bits are off,
     so the game's own settings do not affect the clear. The shadows stay untouched and are sent
     again after the copy. */
  if (clear & 0xFF) GX_WRITE_BP(gx->z_mode | 0xF), GX_WRITE_BP(gx->blend_mode & ~3u);
  if (pe) GX_WRITE_BP(__GXPeControl & ~0x40u);
  write_copy(gx->disp_copy, dest, clear & 0xFF, 0x4000);
  if (clear & 0xFF) GX_WRITE_BP(gx->z_mode), GX_WRITE_BP(gx->blend_mode);
  if (pe) GX_WRITE_BP(__GXPeControl);
}

void GXCopyTex(void* dest, BOOL clear) {
  GXData* gx = __GXData;
  BOOL pe = 0;
  if (clear & 0xFF) GX_WRITE_BP(gx->z_mode | 0xF), GX_WRITE_BP(gx->blend_mode & ~3u);
  if (gx->tex_copy_depth && (__GXPeControl & 7) != 3) {
    /* A depth copy needs pixel format 3, so the format bits are replaced and bit 0x40 is dropped
       for the duration; pe records that the real word must be restored. */
    GX_WRITE_BP((__GXPeControl & ~0x47u) | 3);
    pe = 1;
  } else if ((__GXPeControl & 0x40) && ((clear & 0xFF) || (__GXPeControl & 7) == 3)) {
    GX_WRITE_BP(__GXPeControl & ~0x40u);
    pe = 1;
  }
  write_copy(gx->tex_copy, dest, clear & 0xFF, 0);
  if (clear & 0xFF) GX_WRITE_BP(gx->z_mode), GX_WRITE_BP(gx->blend_mode);
  if (pe) GX_WRITE_BP(__GXPeControl);
}

void GXClearBoundingBox(void) {
  /* Starts with the low bound at 1023 and the high bound at 0, an empty box that the first pixel
     drawn will replace. */
  GX_WRITE_BP(0x550003FF);
  GX_WRITE_BP(0x560003FF);
}
