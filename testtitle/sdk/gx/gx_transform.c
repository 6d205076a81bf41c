/* Transform and lighting: matrices, texture coordinate generation, projection, viewport,
   lights and colour channels, written as XF loads. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* Matrices, lights, projection and viewport go to XF memory as runs: xf_header sends the load
   command, the start address and the word count less one. The caller must then push exactly that
   many 32-bit words, or the words after them would be misread as commands. Matrix indices,
   projection, viewport and channel colours are saved in __GXData as well as sent, so that later
   calls can change one part or read them back. Matrices and lights are not saved. The channel and
   texture coordinate counts go to XF at once but reach gen mode only through the dirty flag. */
static void xf_header(u32 address, u32 count) {
  GX_WRITE_U8(0x10);
  GX_WRITE_U32((count - 1) << 16 | address);
}

static void matrix_index_a(GXData* gx) {
  /* The same index word is held by both CP and XF, so the two writes belong together; sending only
     one would leave them disagreeing. */
  GX_WRITE_CP(0x30, gx->mat_idx_a);
  GX_WRITE_XF(0x18, gx->mat_idx_a);
}

void GXLoadPosMtxImm(const Mtx m, u32 id) {
  u32 r, c;
  /* An id counts rows of four floats, so a 3 by 4 matrix takes up three ids: id 3 starts at
     address 12. */
  xf_header(id * 4, 12);
  for (r = 0; r < 3; ++r)
    for (c = 0; c < 4; ++c) GX_WRITE_F32(m[r][c]);
}

void GXLoadNrmMtxImm(const Mtx m, u32 id) {
  u32 r;
  /* Normal matrices have rows of three floats from 0x400 on, so id 3 starts at 0x409. The fourth
     column of m is not sent. */
  xf_header(0x400 + id * 3, 9);
  for (r = 0; r < 3; ++r) {
    GX_WRITE_F32(m[r][0]);
    GX_WRITE_F32(m[r][1]);
    GX_WRITE_F32(m[r][2]);
  }
}

void GXLoadTexMtxImm(const Mtx m, u32 id, u32 type) {
  u32 r, c, rows = type == 1 ? 2 : 3;
  /* Ids from 64 up lie in the separate post-transform area: id 64 gives 0x500. Type 1 sends two
     rows, eight words; other types send twelve. */
  xf_header(id < 64 ? id * 4 : 0x400 + id * 4, rows * 4);
  for (r = 0; r < rows; ++r)
    for (c = 0; c < 4; ++c) GX_WRITE_F32(m[r][c]);
}

void GXSetCurrentMtx(u32 id) {
  GXData* gx = __GXData;
  gx->mat_idx_a = (gx->mat_idx_a & ~0x3Fu) | (id & 0x3F);
  matrix_index_a(gx);
}

void __GXSetMatrixIndex(u32 attr) {
  GXData* gx = __GXData;
  /* Attributes 0 to 4 are the position matrix and coordinates 0 to 3, held in word A; the others
     are in word B. */
  if (attr < 5) {
    matrix_index_a(gx);
  } else {
    GX_WRITE_CP(0x40, gx->mat_idx_b);
    GX_WRITE_XF(0x19, gx->mat_idx_b);
  }
}

void GXSetTexCoordGen2(u32 dst, u32 func, u32 src, u32 mtx, BOOL normalize, u32 post_mtx) {
  static const u16 base_of[4] = {4, 132, 388, 516};
  GXData* gx = __GXData;
  /* Bits 7 and up of the base give the input row. Sources 4 to 11 step through rows from 5, so
     source 5 gives 768, which is row 6. */
  u32 base = src > 20 ? 640 : src <= 3 ? base_of[src] : src <= 11 ? 640 + 128 * (src - 4) : src <= 18 ? 640 : 256;
  u32 word = 0;
  if (dst > 7) dst = 7;
  /* Functions 2 to 9 use an exclusive or to set bit 4 and flip the top bit of the three-bit source
     field. Sources 12 to 18 thus become 0 to 6: 13 leaves 5 in the field, which turns into 1. */
  if (func == 1) word = base;
  else if (func == 0) word = base | 2;
  else if (func <= 9) word = (((func - 2) << 15) | ((src & 7) << 12) | (base & 0xFEF)) ^ 0x4010;
  else if (func == 10) word = 0x120 | (src <= 3 ? 4 : 0) | (src != 19) << 4;
  GX_WRITE_XF(0x40 + dst, word);
  GX_WRITE_XF(0x50 + dst, (normalize & 1) << 8 | (post_mtx & 0x3F));
  /* Matrix indices are six bits each. Coordinates 0 to 3 follow the position index in word A, 4 to
     7 start at bit 0 of word B, so coordinate 5 uses bits 6 to 11 of B. */
  if (dst < 4) {
    gx->mat_idx_a = (gx->mat_idx_a & ~(0x3Fu << (6 + 6 * dst))) | (mtx & 0x3F) << (6 + 6 * dst);
    matrix_index_a(gx);
  } else {
    gx->mat_idx_b = (gx->mat_idx_b & ~(0x3Fu << (6 * (dst - 4)))) | (mtx & 0x3F) << (6 * (dst - 4));
    __GXSetMatrixIndex(5);
  }
}

void GXSetNumTexGens(u8 count) {
  __GXGenMode = (__GXGenMode & ~0xFu) | (count & 0xF);
  GX_WRITE_XF(0x3F, count);
  __GXDirtyState |= GX_DIRTY_GEN_MODE;
}

static void send_projection(GXData* gx) {
  u32 i;
  xf_header(0x1020, 7);
  for (i = 0; i < 6; ++i) GX_WRITE_F32(gx->projection[i]);
  GX_WRITE_U32(gx->proj_type);
}

void GXSetProjection(const Mtx44 m, u32 type) {
  GXData* gx = __GXData;
  gx->proj_type = type;
  gx->projection[0] = m[0][0];
  gx->projection[2] = m[1][1];
  gx->projection[4] = m[2][2];
  gx->projection[5] = m[2][3];
  /* Type 1 is orthographic, where the offsets are in the fourth column; a perspective matrix has
     them in the third. */
  gx->projection[1] = type == 1 ? m[0][3] : m[0][2];
  gx->projection[3] = type == 1 ? m[1][3] : m[1][2];
  send_projection(gx);
}

void GXSetProjectionv(const f32* p) {
  GXData* gx = __GXData;
  u32 i;
  /* Any nonzero first value selects type 1. The layout is the one GXGetProjectionv writes, so a
     saved projection can be passed back here. */
  gx->proj_type = p[0] != 0.0f;
  for (i = 0; i < 6; ++i) gx->projection[i] = p[1 + i];
  send_projection(gx);
}

void GXGetProjectionv(f32* p) {
  GXData* gx = __GXData;
  u32 i;
  p[0] = gx->proj_type ? 1.0f : 0.0f;
  for (i = 0; i < 6; ++i) p[1 + i] = gx->projection[i];
}

void __GXSetViewport(void) {
  GXData* gx = __GXData;
  f32* v = gx->viewport;
  xf_header(0x101A, 6);
  GX_WRITE_F32(v[2] * 0.5f);
  /* The vertical scale is negative because screen rows count downwards while clip space y points
     up. */
  GX_WRITE_F32(-0.5f * v[3]);
  GX_WRITE_F32(v[5] * gx->z_scale - gx->z_scale * v[4]);
  /* The centre carries the same 342 offset as the scissor: a 640 by 480 viewport at 0, 0 has its
     centre at 662, 582. */
  GX_WRITE_F32(v[2] * 0.5f + v[0] + 342.0f);
  GX_WRITE_F32(v[1] + v[3] * 0.5f + 342.0f);
  GX_WRITE_F32(v[5] * gx->z_scale + gx->z_offset);
}

void GXSetViewport(f32 left, f32 top, f32 width, f32 height, f32 near, f32 far) {
  f32* v = __GXData->viewport;
  v[0] = left, v[1] = top, v[2] = width, v[3] = height, v[4] = near, v[5] = far;
  __GXSetViewport();
}

void GXSetViewportJitter(f32 left, f32 top, f32 width, f32 height, f32 near, f32 far, u32 field) {
  /* Field 0 is moved up by half a line. The shifted top is what gets saved, so GXGetViewportv
     returns it rather than the caller's value. */
  if (field == 0) top -= 0.5f;
  GXSetViewport(left, top, width, height, near, far);
}

void GXGetViewportv(f32* v) {
  u32 i;
  for (i = 0; i < 6; ++i) v[i] = __GXData->viewport[i];
}

/* The light object's words: 3 unused, colour, cos attenuation a0-a2, distance k0-k2, position,
   direction. */
typedef struct {
  /* The struct must stay 16 words long and in this order, because GXLoadLightObjImm sends the
     object as raw words. */
  u32 pad[3];
  GXColor color;
  f32 a[3], k[3], pos[3], dir[3];
} Light;

void GXInitLightPos(GXLightObj* light, f32 x, f32 y, f32 z) {
  Light* l = (Light*)light;
  l->pos[0] = x, l->pos[1] = y, l->pos[2] = z;
}

void GXInitLightDir(GXLightObj* light, f32 x, f32 y, f32 z) {
  Light* l = (Light*)light;
  /* The direction is stored negated, so code reading the object back gets the opposite of what was
     passed. */
  l->dir[0] = -x, l->dir[1] = -y, l->dir[2] = -z;
}

void GXInitLightColor(GXLightObj* light, GXColor color) { ((Light*)light)->color = color; }

void GXInitLightAttn(GXLightObj* light, f32 a0, f32 a1, f32 a2, f32 k0, f32 k1, f32 k2) {
  Light* l = (Light*)light;
  l->a[0] = a0, l->a[1] = a1, l->a[2] = a2;
  l->k[0] = k0, l->k[1] = k1, l->k[2] = k2;
}

void GXLoadLightObjImm(const GXLightObj* light, u32 id) {
  const u32* w = (const u32*)light;
  /* The id is a bit mask, not an index. The highest set bit among the low eight wins and none
     gives 7: id 4 is light 2, at 0x620. */
  u32 i, index = 7;
  for (i = 0; i < 8; ++i)
    if (id & (1u << i)) index = i;
  xf_header(0x600 + 16 * index, 16);
  /* Zeros replace the padding, so the caller need not have cleared it. */
  for (i = 0; i < 3; ++i) GX_WRITE_U32(0);
  for (i = 3; i < 16; ++i) GX_WRITE_U32(w[i]);
}

static u32 color_word(GXColor c) { return (u32)c.r << 24 | (u32)c.g << 16 | (u32)c.b << 8 | c.a; }

void GXSetChanAmbColor(u32 channel, GXColor color) {
  GXData* gx = __GXData;
  u32 c = color_word(color), i = channel & 1;
  /* Channels 0 and 1 replace only the colour and 2 and 3 only the alpha, taking the rest from the
     saved word, since the register holds both. Channels 4 and 5 replace all of it. Channel 3 thus
     changes just the low byte of entry 1. */
  if (channel <= 1) c = (c & ~0xFFu) | (gx->amb_color[i] & 0xFF);
  else if (channel <= 3) c = (gx->amb_color[i] & ~0xFFu) | (c & 0xFF);
  else if (channel > 5) return;
  GX_WRITE_XF(0x0A + i, c);
  gx->amb_color[i] = c;
}

void GXSetChanMatColor(u32 channel, GXColor color) {
  GXData* gx = __GXData;
  u32 c = color_word(color), i = channel & 1;
  /* Follows the same channel rules as the ambient colour, with its own saved words and registers. */
  if (channel <= 1) c = (c & ~0xFFu) | (gx->mat_color[i] & 0xFF);
  else if (channel <= 3) c = (gx->mat_color[i] & ~0xFFu) | (c & 0xFF);
  else if (channel > 5) return;
  GX_WRITE_XF(0x0C + i, c);
  gx->mat_color[i] = c;
}

void GXSetNumChans(u8 count) {
  __GXGenMode = (__GXGenMode & ~0x70u) | (count & 7) << 4;
  GX_WRITE_XF(0x09, count);
  __GXDirtyState |= GX_DIRTY_GEN_MODE;
}

void GXSetChanCtrl(u32 channel, BOOL enable, u32 amb_src, u32 mat_src, u32 lights, u32 diffuse, u32 attenuation) {
  /* The light mask is split, lights 0 to 3 in bits 2 to 5 and lights 4 to 7 in bits 11 to 14.
     Attenuation 0 drops the diffuse setting and sets only bit 9, 1 sets bits 9 and 10, and 2 sets
     only bit 10. */
  u32 word = (mat_src & 1) | (enable & 1) << 1 | (lights & 0xF) << 2 | (amb_src & 1) << 6 |
             (attenuation ? (diffuse & 3) << 7 : 0) | (attenuation != 2) << 9 | (attenuation != 0) << 10 |
             ((lights >> 4) & 0xF) << 11;
  /* Channels 4 and 5 mean colour and alpha together: 4 writes 0x0E here and 0x10 below, 5 writes
     0x0F and 0x11. */
  GX_WRITE_XF(0x0E + (channel & 3), word);
  if (channel == 4) GX_WRITE_XF(0x10, word);
  else if (channel == 5) GX_WRITE_XF(0x11, word);
}
