/* Texture and TLUT objects: compiled in every build (no native replaces them). The layouts are
   those the texture natives read: mode 0, mode 1, image 0 and image 3 words, the format, the
   TLUT name and the flags (bit 0 mipmapped, bit 1 no TLUT needed). */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* The SDK's filter enumeration (near, linear, near-mip-near, lin-mip-near, near-mip-lin,
   lin-mip-lin) as the hardware codes them. */
static const u8 min_filter_code[6] = {0, 4, 1, 5, 2, 6};

static u32 is_color_indexed(u32 format) { return format == 8 || format == 9 || format == 10; }

void GXInitTexObj(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrap_s, u32 wrap_t,
                  BOOL mipmap) {
  u32 max_lod = 0;
  obj->mode0 = 0x80000000u | (wrap_s & 3) | (wrap_t & 3) << 2 | 1u << 4;
  if (mipmap) {
    u32 size = width > height ? width : height;
    while (size > 1) size >>= 1, ++max_lod;
    obj->mode0 |= (u32)min_filter_code[5] << 5;
  } else {
    obj->mode0 |= (u32)min_filter_code[1] << 5;
  }
  obj->mode1 = 0x84000000u | (max_lod * 16) << 8;
  obj->image0 = 0x88000000u | ((width - 1) & 0x3FF) | ((height - 1) & 0x3FF) << 10 | (format & 0xF) << 20;
  obj->image3 = 0x94000000u | (((u32)image & 0x3FFFFFFF) >> 5);
  obj->user_data = 0;
  obj->format = format;
  obj->tlut_name = 0;
  obj->lod_bias = 0;
  obj->bias_clamp = 0;
  obj->flags = (u8)((mipmap ? 1 : 0) | (is_color_indexed(format) ? 0 : 2));
}

void GXInitTexObjLOD(GXTexObj* obj, u32 min_filter, u32 mag_filter, f32 min_lod, f32 max_lod, f32 lod_bias,
                     BOOL bias_clamp, BOOL edge_lod, u32 max_aniso) {
  s32 bias = (s32)(lod_bias * 32.0f);
  u32 lo = (u32)(min_lod * 16.0f), hi = (u32)(max_lod * 16.0f);
  if (bias < -128) bias = -128;
  if (bias > 127) bias = 127;
  obj->mode0 = (obj->mode0 & 0xFFC0000Fu) | (mag_filter & 1) << 4 | (u32)min_filter_code[min_filter % 6] << 5 |
               (edge_lod ? 0 : 1u) << 8 | ((u32)bias & 0xFF) << 9 | (max_aniso & 3) << 19 | (bias_clamp & 1) << 21;
  obj->mode1 = (obj->mode1 & 0xFFFF0000u) | (lo > 0xA0 ? 0xA0 : lo) | (hi > 0xA0 ? 0xA0 : hi) << 8;
}

void GXInitTlutObj(GXTlutObj* obj, void* lut, u32 format, u16 entries) {
  obj->tlut = (format & 3) << 10;
  obj->source = 0x64000000u | (((u32)lut & 0x3FFFFFFF) >> 5);
  obj->entries = entries;
}
