/* Vertex descriptor, attribute format and array functions: they change the library's state and
   mark it dirty; GXBegin writes it. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* The vertex descriptor and the eight attribute formats live in saved words that the setters edit
   and mark dirty, while __GXSetVCD and __GXSetVAT send them. Plain normals and NBT share one
   descriptor field, so set_desc only notes which is in use and finish_desc must run afterwards to
   fill the field. The getters decode the same saved words, and __GXCalculateVLim adds up a
   vertex's size from them. GXSetArray stands apart and writes its registers at once. */
static inline __attribute__((always_inline)) void set_desc(u32 attr, u32 type) {
  if (attr <= 8) __GXVcdLo = (__GXVcdLo & ~(1u << attr)) | (type & 1) << attr;
  else if (attr == GX_VA_POS) __GXVcdLo = (__GXVcdLo & ~0x600u) | (type & 3) << 9;
  else if (attr == GX_VA_NRM) {
    /* Turning on normals turns off NBT and the other way round, but turning one off leaves the
       other alone. The type is kept only when nonzero. */
    __GXHasNormals = type != 0;
    if (type) __GXHasBinormals = 0, __GXNormalType = type;
  } else if (attr == GX_VA_NBT) {
    __GXHasBinormals = type != 0;
    if (type) __GXHasNormals = 0, __GXNormalType = type;
  } else if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
    u32 shift = 13 + 2 * (attr - GX_VA_CLR0);
    __GXVcdLo = (__GXVcdLo & ~(3u << shift)) | (type & 3) << shift;
  } else if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7) {
    u32 shift = 2 * (attr - GX_VA_TEX0);
    __GXVcdHi = (__GXVcdHi & ~(3u << shift)) | (type & 3) << shift;
  }
}

static inline __attribute__((always_inline)) void finish_desc(void) {
  /* With neither kind in use the field becomes 0, whatever type was noted last. */
  u32 normal = __GXHasNormals || __GXHasBinormals ? __GXNormalType & 3 : 0;
  __GXVcdLo = (__GXVcdLo & ~0x1800u) | normal << 11;
  __GXDirtyState |= GX_DIRTY_VCD;
}

void GXSetVtxDesc(u32 attr, u32 type) {
  set_desc(attr, type);
  finish_desc();
}

void GXSetVtxDescv(const GXVtxDescList* list) {
  /* Attributes missing from the list keep their earlier setting. The list must end with
     GX_VA_NULL. */
  for (; list->attr != GX_VA_NULL; ++list) set_desc(list->attr, list->type);
  finish_desc();
}

static u32 get_desc(u32 attr) {
  if (attr <= 8) return (__GXVcdLo >> attr) & 1;
  if (attr == GX_VA_POS) return (__GXVcdLo >> 9) & 3;
  /* The shared field cannot say which kind it describes, so the flag decides and the other kind
     reads as 0. */
  if (attr == GX_VA_NRM) return __GXHasNormals ? (__GXVcdLo >> 11) & 3 : 0;
  if (attr == GX_VA_NBT) return __GXHasBinormals ? (__GXVcdLo >> 11) & 3 : 0;
  if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) return (__GXVcdLo >> (13 + 2 * (attr - GX_VA_CLR0))) & 3;
  if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7) return (__GXVcdHi >> (2 * (attr - GX_VA_TEX0))) & 3;
  return 0;
}

void GXGetVtxDesc(u32 attr, u32* type) { *type = get_desc(attr); }

void GXGetVtxDescv(GXVtxDescList* list) {
  u32 attr;
  /* The caller's list needs room for GX_VA_TEX7 + 3 entries: attributes 0 to GX_VA_TEX7, then NBT,
     then the terminator, of which only attr is set. */
  for (attr = 0; attr <= GX_VA_TEX7; ++attr, ++list) list->attr = attr, list->type = get_desc(attr);
  list->attr = GX_VA_NBT;
  list->type = get_desc(GX_VA_NBT);
  list[1].attr = GX_VA_NULL;
}

void GXClearVtxDesc(void) {
  /* Position stays enabled as direct data; everything else is off. */
  __GXVcdLo = GX_DIRECT << 9;
  __GXVcdHi = 0;
  __GXHasNormals = __GXHasBinormals = 0;
  __GXDirtyState |= GX_DIRTY_VCD;
}

void __GXSetVCD(void) {
  /* Counts go by the highest one in use, not by how many are on: colour 1 alone gives 2, and
     texture coordinate 2 alone gives 3 below. */
  u32 colors = (__GXVcdLo >> 15) & 3 ? 2 : (__GXVcdLo >> 13) & 3 ? 1 : 0;
  u32 normals = __GXHasBinormals ? 8 : __GXHasNormals ? 4 : 0;
  u32 t, coords = 0;
  for (t = 0; t < 8; ++t)
    if ((__GXVcdHi >> (2 * t)) & 3) coords = t + 1;
  GX_WRITE_CP(0x50, __GXVcdLo);
  GX_WRITE_CP(0x60, __GXVcdHi);
  /* One colour, plain normals and one coordinate give 1, 4 and 0x10, so 0x15 is sent. */
  GX_WRITE_XF(0x08, colors | normals | coords << 4);
}

void __GXCalculateVLim(void) {
  /* Indexed by descriptor type: absent, direct, 8-bit index, 16-bit index. Direct data is counted
     at a fixed size of three floats, four colour bytes or two floats, whatever the attribute
     format says. */
  static const u8 position[4] = {0, 12, 1, 2}, color[4] = {0, 4, 1, 2}, coord[4] = {0, 8, 1, 2};
  u32 t, size = 0;
  /* With no flush count the size is not needed, and the old value is left in place. */
  if (!__GXFlushCount) return;
  for (t = 0; t < 9; ++t) size += (__GXVcdLo >> t) & 1;
  size += position[(__GXVcdLo >> 9) & 3];
  /* Bit 9 of format 0 marks NBT, three vectors instead of one. Direct position, normal and one
     coordinate make 12 + 12 + 8 = 32 bytes. */
  size += position[(__GXVcdLo >> 11) & 3] * ((__GXVatA[0] >> 9) & 1 ? 3 : 1);
  size += color[(__GXVcdLo >> 13) & 3] + color[(__GXVcdLo >> 15) & 3];
  for (t = 0; t < 8; ++t) size += coord[(__GXVcdHi >> (2 * t)) & 3];
  __GXFlushVertexSize = (u16)size;
}

/* Where each attribute's format sits: word (0 A, 1 B, 2 C), count bit, type and fraction fields. */
static const s8 fields[12][5] = {
    {0, 0, 1, 0, 4},    {0, 9, 10, -1, -1}, {0, 13, 14, -1, -1}, {0, 17, 18, -1, -1},
    {0, 21, 22, 0, 25}, {1, 0, 1, 1, 4},    {1, 9, 10, 1, 13},   {1, 18, 19, 1, 22},
    {1, 27, 28, 2, 0},  {2, 5, 6, 2, 9},    {2, 14, 15, 2, 18},  {2, 23, 24, 2, 27},
};

static u32* vat_word(u32 format, s32 word) {
  return word == 0 ? &__GXVatA[format & 7] : word == 1 ? &__GXVatB[format & 7] : &__GXVatC[format & 7];
}

static inline __attribute__((always_inline)) void set_fmt(u32 format, u32 attr, u32 count, u32 type, u8 frac) {
  const s8* f;
  u32* w;
  /* NBT has no format row of its own and uses the one for normals. */
  if (attr == GX_VA_NBT) attr = GX_VA_NRM;
  if (attr < GX_VA_POS || attr > GX_VA_TEX7) return;
  f = fields[attr - GX_VA_POS];
  w = vat_word(format, f[0]);
  /* For normals a count of 2 needs both bit 9 and bit 31, the latter asking for a separate index
     per vector. Any other count clears bit 31. */
  if (attr == GX_VA_NRM) {
    *w = (*w & ~(0x1C00u | 0x200u | 0x80000000u)) | (type & 7) << 10 | (count == 2 ? 0x80000200u : (count & 1) << 9);
  } else {
    *w = (*w & ~(1u << f[1]) & ~(7u << f[2])) | (count & 1) << f[1] | (type & 7) << f[2];
    /* The fraction may sit in a different word from the count and type: texture coordinate 4 has
       those in B and its fraction in C. Colours have none, marked by -1. */
    if (f[3] >= 0) {
      u32* fw = vat_word(format, f[3]);
      *fw = (*fw & ~(0x1Fu << f[4])) | (u32)(frac & 0x1F) << f[4];
    }
  }
  __GXDirtyState |= GX_DIRTY_VAT;
  /* One bit per format, so __GXSetVAT can skip the formats that did not change. */
  __GXVatDirty |= (u8)(1u << (format & 7));
}

void GXSetVtxAttrFmt(u32 format, u32 attr, u32 count, u32 type, u8 frac) { set_fmt(format, attr, count, type, frac); }

void GXSetVtxAttrFmtv(u32 format, const GXVtxAttrFmtList* list) {
  for (; list->attr != GX_VA_NULL; ++list) set_fmt(format, list->attr, list->cnt, list->type, list->frac);
}

void __GXSetVAT(void) {
  u32 n;
  for (n = 0; n < 8; ++n) {
    if (!(__GXVatDirty & (1u << n))) continue;
    GX_WRITE_CP(0x70 + n, __GXVatA[n]);
    GX_WRITE_CP(0x80 + n, __GXVatB[n]);
    GX_WRITE_CP(0x90 + n, __GXVatC[n]);
  }
  /* Cleared only after the loop, which tests these bits for each format. */
  __GXVatDirty = 0;
}

void GXGetVtxAttrFmt(u32 format, u32 attr, u32* count, u32* type, u8* frac) {
  const s8* f;
  u32 w;
  *count = 1, *type = 0, *frac = 0;
  if (attr == GX_VA_NBT) attr = GX_VA_NRM;
  /* An attribute outside the table leaves the defaults set above: count 1, type 0, fraction 0. */
  if (attr < GX_VA_POS || attr > GX_VA_TEX7) return;
  f = fields[attr - GX_VA_POS];
  w = *vat_word(format, f[0]);
  *type = (w >> f[2]) & 7;
  /* Normals have no stored fraction, so it is implied by the type: 6 for type 1, 14 for type 3,
     otherwise 0. Count 2 is reported only when both of its bits are set. */
  if (attr == GX_VA_NRM) {
    *count = (w & 0x80000200u) == 0x80000200u ? 2 : (w >> 9) & 1;
    *frac = *type == 1 ? 6 : *type == 3 ? 14 : 0;
  } else {
    *count = (w >> f[1]) & 1;
    if (f[3] >= 0) *frac = (u8)((*vat_word(format, f[3]) >> f[4]) & 0x1F);
  }
}

void GXGetVtxAttrFmtv(u32 format, GXVtxAttrFmtList* list) {
  u32 attr;
  /* Fills twelve entries plus a terminator, so the caller must supply thirteen. */
  for (attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr, ++list) {
    list->attr = attr;
    GXGetVtxAttrFmt(format, attr, &list->cnt, &list->type, &list->frac);
  }
  list->attr = GX_VA_NULL;
}

void GXSetArray(u32 attr, const void* base, u8 stride) {
  /* NBT shares array slot 1 with normals. Other attributes are numbered from GX_VA_POS, so
     anything below it must not be passed. */
  u32 i = attr == GX_VA_NBT ? 1 : attr - GX_VA_POS;
  /* The mask turns the pointer into a physical address, which is what the register takes. */
  GX_WRITE_CP(0xA0 + i, (u32)base & 0x3FFFFFFF);
  GX_WRITE_CP(0xB0 + i, stride);
}
