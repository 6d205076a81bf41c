/* Texture and TLUT objects: compiled in every build (no native replaces them). The layouts are
   those the texture natives read: mode 0, mode 1, image 0 and image 3 words, the format, the
   TLUT name and the flags (bit 0 mipmapped, bit 1 no TLUT needed). */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* The SDK's filter enumeration (near, linear, near-mip-near, lin-mip-near, near-mip-lin,
   lin-mip-lin) as the hardware codes them. */
static const u8 min_filter_code[6] = {0, 4, 1, 5, 2, 6};

/* These are the three colour-indexed formats. GXInitTexObj leaves flag bit 1 clear for them, which
   makes load_tex_obj send a TLUT word too. */
static u32 is_color_indexed(u32 format) { return format == 8 || format == 9 || format == 10; }

void GXInitTexObj(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrap_s, u32 wrap_t,
                  BOOL mipmap) {
  u32 max_lod = 0;
  /* The register numbers put in here are those of map 0; load_tex_obj replaces them when the map
     is known. Bit 4 is the magnification filter, linear by default. */
  obj->mode0 = 0x80000000u | (wrap_s & 3) | (wrap_t & 3) << 2 | 1u << 4;
  if (mipmap) {
    /* The highest level is the number of times the larger side can be halved before it reaches 1:
       256 by 64 gives 8. */
    u32 size = width > height ? width : height;
    while (size > 1) size >>= 1, ++max_lod;
    obj->mode0 |= (u32)min_filter_code[5] << 5;
  } else {
    obj->mode0 |= (u32)min_filter_code[1] << 5;
  }
  /* Levels are held in sixteenths, so a highest level of 8 is stored as 128. */
  obj->mode1 = 0x84000000u | (max_lod * 16) << 8;
  /* Sizes are stored less one in ten bits, which allows 1 to 1024. */
  obj->image0 = 0x88000000u | ((width - 1) & 0x3FF) | ((height - 1) & 0x3FF) << 10 | (format & 0xF) << 20;
  /* Keeps the physical part of the address in units of 32 bytes. The low five bits are dropped, so
     the image must be 32-byte aligned. */
  obj->image3 = 0x94000000u | (((u32)image & 0x3FFFFFFF) >> 5);
  obj->user_data = 0;
  obj->format = format;
  obj->tlut_name = 0;
  obj->lod_bias = 0;
  obj->bias_clamp = 0;
  obj->flags = (u8)((mipmap ? 1 : 0) | (is_color_indexed(format) ? 0 : 2));
}

/* A colour-indexed texture: its palette is TLUT `tlut_name`. */
void GXInitTexObjCI(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrap_s, u32 wrap_t,
                    BOOL mipmap, u32 tlut_name) {
  /* This has to come first, since it resets the flags and the TLUT name that the next lines set. */
  GXInitTexObj(obj, image, width, height, format, wrap_s, wrap_t, mipmap);
  obj->flags = (u8)(obj->flags & ~2u);
  obj->tlut_name = tlut_name;
}

void GXInitTexObjLOD(GXTexObj* obj, u32 min_filter, u32 mag_filter, f32 min_lod, f32 max_lod, f32 lod_bias,
                     BOOL bias_clamp, BOOL edge_lod, u32 max_aniso) {
  /* The bias is in 1/32 steps and limited to a signed byte, about -4.0 to 3.97: -1.0 becomes -32
     and is stored as 0xE0. */
  s32 bias = (s32)(lod_bias * 32.0f);
  u32 lo = (u32)(min_lod * 16.0f), hi = (u32)(max_lod * 16.0f);
  if (bias < -128) bias = -128;
  if (bias > 127) bias = 127;
  /* Only the wrap modes and the bits from 22 up are kept, so call this after GXInitTexObj, which
     would overwrite the result. The edge_lod bit is stored inverted, and the remainder by 6 keeps
     the table index in range. */
  obj->mode0 = (obj->mode0 & 0xFFC0000Fu) | (mag_filter & 1) << 4 | (u32)min_filter_code[min_filter % 6] << 5 |
               (edge_lod ? 0 : 1u) << 8 | ((u32)bias & 0xFF) << 9 | (max_aniso & 3) << 19 | (bias_clamp & 1) << 21;
  /* Both limits are in sixteenths and capped at 0xA0, which is level 10, the last level of a 1024
     texture. */
  obj->mode1 = (obj->mode1 & 0xFFFF0000u) | (lo > 0xA0 ? 0xA0 : lo) | (hi > 0xA0 ? 0xA0 : hi) << 8;
}

void GXInitTlutObj(GXTlutObj* obj, void* lut, u32 format, u16 entries) {
  /* The low ten bits, the palette's place in texture memory, stay zero until GXLoadTlut fills them
     from the region. */
  obj->tlut = (format & 3) << 10;
  obj->source = 0x64000000u | (((u32)lut & 0x3FFFFFFF) >> 5);
  obj->entries = entries;
}

static u32 with_reg(u32 word, u32 reg) { return (word & 0xFFFFFF) | reg << 24; }

static inline __attribute__((always_inline)) void load_tex_obj(GXTexObj* obj, GXTexRegion* region, u32 map) {
  GXData* gx = __GXData;
  u32 m = map & 7, high = m & 4;
  /* Maps 0 to 3 and 4 to 7 lie in two register banks. Map 5 gets mode registers 0xA1 and 0xA5 and
     image 0 at 0xA9. The later formulas add the full map number, so map 4 has image 3 at 0xB4. */
  u32 mode0 = high ? 0xA0 + (m - 4) : 0x80 + m;
  /* The new register numbers are stored back into the caller's object, which must therefore be
     writable. */
  obj->mode0 = with_reg(obj->mode0, mode0);
  obj->mode1 = with_reg(obj->mode1, mode0 + 4);
  obj->image0 = with_reg(obj->image0, mode0 + 8);
  obj->image3 = with_reg(obj->image3, high ? 0xB0 + m : 0x94 + m);
  GX_WRITE_BP(obj->mode0);
  GX_WRITE_BP(obj->mode1);
  GX_WRITE_BP(obj->image0);
  if (region) {
    region->even = with_reg(region->even, high ? 0xA8 + m : 0x8C + m);
    region->odd = with_reg(region->odd, high ? 0xAC + m : 0x90 + m);
    GX_WRITE_BP(region->even);
    GX_WRITE_BP(region->odd);
  }
  GX_WRITE_BP(obj->image3);
  if (!(obj->flags & 2)) {
    /* The low 24 bits come from what GXLoadTlut stored in the region, so the palette has to be
       loaded before the texture that uses it. Without a region a zero word is sent. */
    GXTlutRegion* tlut = gx->tlut_region_callback ? gx->tlut_region_callback(obj->tlut_name) : NULL;
    u32 word = with_reg(tlut ? tlut->tlut : 0, high ? 0xB4 + m : 0x98 + m);
    if (tlut) tlut->tlut = word;
    GX_WRITE_BP(word);
  }
  /* __SetSURegs needs the size and wrap modes later, so they are kept per map and the dirty flag
     asks for the coordinate scales to be redone. */
  gx->tex_image[m] = obj->image0;
  gx->tex_mode[m] = obj->mode0;
  __GXDirtyState |= GX_DIRTY_SU_REGS;
}

void GXLoadTexObjPreLoaded(GXTexObj* obj, GXTexRegion* region, u32 map) { load_tex_obj(obj, region, map); }

void GXLoadTexObj(GXTexObj* obj, u32 map) {
  GXTexRegionCallback callback = __GXData->tex_region_callback;
  load_tex_obj(obj, callback ? callback(obj, map) : NULL, map);
}

void GXLoadTlut(GXTlutObj* obj, u32 name) {
  GXData* gx = __GXData;
  GXTlutRegion* region = gx->tlut_region_callback ? gx->tlut_region_callback(name) : NULL;
  GX_WRITE_BP(__GXBpMask);
  GX_WRITE_BP(obj->source);
  if (region) GX_WRITE_BP(region->load);
  GX_WRITE_BP(__GXBpMask);
  if (region) {
    /* Joins the format from GXInitTlutObj with the region's place in texture memory. The region
       remembers the result for load_tex_obj, which looks it up by name. */
    obj->tlut = (obj->tlut & ~0x3FFu) | (region->load & 0x3FF);
    region->tlut = obj->tlut;
    region->source = obj->source;
    region->entries = obj->entries;
  }
}

void GXInvalidateTexAll(void) {
  GX_WRITE_BP(__GXBpMask);
  GX_WRITE_BP(0x66001000);
  GX_WRITE_BP(0x66001100);
  GX_WRITE_BP(__GXBpMask);
}

GXTexRegionCallback GXSetTexRegionCallback(GXTexRegionCallback callback) {
  GXData* gx = __GXData;
  GXTexRegionCallback old = gx->tex_region_callback;
  /* NULL is accepted: GXLoadTexObj then loads with no region and skips the two region words. The
     old callback is returned so the caller can put it back. */
  gx->tex_region_callback = callback;
  return old;
}

GXTlutRegionCallback GXSetTlutRegionCallback(GXTlutRegionCallback callback) {
  GXData* gx = __GXData;
  GXTlutRegionCallback old = gx->tlut_region_callback;
  gx->tlut_region_callback = callback;
  return old;
}

void __SetSURegs(u32 map, u32 coord) {
  GXData* gx = __GXData;
  u32 image = gx->tex_image[map & 7], mode = gx->tex_mode[map & 7];
  u32* s = &__GXCoordScaleRegs[2 * (coord & 7)];
  /* The size less one is copied straight from the image word, and bit 16 is set when the wrap mode
     is 1. The mask spares the line and point offset flags of GXEnableTexOffsets. */
  s[0] = (s[0] & ~0x1FFFFu) | (image & 0x3FF) | ((mode & 3) == 1) << 16;
  s[1] = (s[1] & ~0x1FFFFu) | ((image >> 10) & 0x3FF) | ((mode & 0xC) == 4) << 16;
  GX_WRITE_BP(s[0]);
  GX_WRITE_BP(s[1]);
}

void __GXSetSUTexRegs(void) {
  /* Gen mode holds the stage count less one, so the loop includes last and runs at least once. */
  u32 stage, last = (__GXGenMode >> 10) & 15;
  for (stage = 0; stage <= last; ++stage) {
    u32 map = __GXTexMapOfStage[stage], order = __GXTevOrderRegs[stage >> 1];
    /* A map of 0xFF means the stage has no texture, and a clear enable bit means its coordinate is
       not to be scaled; either way its registers stay untouched. */
    if ((map & 0xFF) == 0xFF || !(__GXStageCoordEnable & (1u << stage))) continue;
    /* One order word serves two stages, with the coordinate number at bit 3 for the even stage and
       at bit 15 for the odd one. */
    __SetSURegs(map & 7, stage & 1 ? (order >> 15) & 7 : (order >> 3) & 7);
  }
}

void GXSetZTexture(u32 op, u32 format, u32 bias) {
  GX_WRITE_BP(0xF4000000u | (bias & 0xFFFFFF));
  GX_WRITE_BP(0xF5000000u | ((op << 2) & 0xC) | (format == 0x11 ? 0 : format == 0x13 ? 1 : 2));
}
