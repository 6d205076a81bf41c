/* Stand-in for the console SDK's GX graphics library, with the SDK's names, record layouts and
   enumeration values. The runtime replaces nearly every function here with a native that writes
   the same GX command bytes into its GX stream; the bodies here run only where no native sits
   (GXInitFifoBase, __GXInitGX, GXWaitDrawDone, the texture and TLUT object builders, ...).
   The shapes the runtime's locators read (which r13-relative access comes first, the lis/addi
   pairs of the FIFO object and the tables) are fixed in gx_shapes.S and gx_init.S. */
#ifndef SDK_GX_H
#define SDK_GX_H
#include "types.h"

/* The write-gather pipe: every store to it is one piece of the GX command stream. */
typedef union {
  /* The member chosen sets the width of the store, and so how many bytes join the stream. A BP
     command is a u8 store followed by a u32 store, five bytes in all. Volatile keeps the compiler
     from merging or dropping stores to the same address. */
  volatile u8 u8;
  volatile s8 s8;
  volatile u16 u16;
  volatile s16 s16;
  volatile u32 u32;
  volatile s32 s32;
  volatile f32 f32;
} PPCWGPipe;
/* Successive stores append to the stream instead of overwriting each other, so their order is the
   order of the commands. */
#define GXWGFifo (*(volatile PPCWGPipe*)0xCC008000)

typedef struct { u8 r, g, b, a; } GXColor;
/* Signed 16-bit channels can carry negative values and values above 255, which GXColor cannot. */
typedef struct { s16 r, g, b, a; } GXColorS10;
/* Three rows of four floats, 48 bytes; passed as a parameter it becomes a pointer, so the callee
   works on the caller's matrix. */
typedef f32 Mtx[3][4];
typedef f32 Mtx44[4][4];

/* Callers see only bytes. The library lays its own record of pointers, watermarks and flags over
   them, so the size must stay 128. */
typedef struct { u8 pad[128]; } GXFifoObj;
/* Word 0 mode 0, 1 mode 1, 2 image 0, 3 image 3, 5 format, 6 TLUT name, byte 31 flags. */
typedef struct { u32 mode0, mode1, image0, image3; u32 user_data; u32 format; u32 tlut_name; u16 lod_bias;
                 u8 bias_clamp; u8 flags; } GXTexObj;
typedef struct { u32 tlut, source, entries; } GXTlutObj;
/* GXInitTexCacheRegion packs the even and odd words and sets cached to 1. The padding brings the
   record to 16 bytes. */
typedef struct { u32 even, odd; u8 mipmap32, cached; u8 pad[6]; } GXTexRegion;
/* GXInitTlutRegion sets load and clears tlut; it leaves source and entries as they were. */
typedef struct { u32 load, tlut, source, entries; } GXTlutRegion;
typedef struct { u8 pad[64]; } GXLightObj;

/* The default callback returns an element of a global array, so the region is not the caller's to
   free. */
typedef GXTexRegion* (*GXTexRegionCallback)(GXTexObj* obj, u32 map);
/* May return NULL: the default does so for names of 20 and above. */
typedef GXTlutRegion* (*GXTlutRegionCallback)(u32 name);
typedef void (*GXDrawDoneCallback)(void);

/* The low three bits of each value are clear, leaving room for the vertex format that GXBegin
   merges in. GX_QUADS with GX_VTXFMT7 gives 0x87. */
enum { GX_POINTS = 0xB8, GX_LINES = 0xA8, GX_LINESTRIP = 0xB0, GX_TRIANGLES = 0x90, GX_TRIANGLESTRIP = 0x98,
       GX_TRIANGLEFAN = 0xA0, GX_QUADS = 0x80 };
enum { GX_VTXFMT0 = 0, GX_VTXFMT1, GX_VTXFMT2, GX_VTXFMT3, GX_VTXFMT4, GX_VTXFMT5, GX_VTXFMT6, GX_VTXFMT7 };
/* The jump from 1 to 9 leaves values 2 to 8 without names here. From GX_VA_POS the values run on
   without gaps: GX_VA_TEX0 is 13, GX_VA_TEX7 20 and GX_VA_NBT 25. Inserting a name in the middle
   would renumber those after it. */
enum { GX_VA_PNMTXIDX = 0, GX_VA_TEX0MTXIDX, GX_VA_POS = 9, GX_VA_NRM, GX_VA_CLR0, GX_VA_CLR1, GX_VA_TEX0,
       GX_VA_TEX1, GX_VA_TEX2, GX_VA_TEX3, GX_VA_TEX4, GX_VA_TEX5, GX_VA_TEX6, GX_VA_TEX7, GX_POS_MTX_ARRAY,
       GX_NRM_MTX_ARRAY, GX_TEX_MTX_ARRAY, GX_LIGHT_ARRAY, GX_VA_NBT, GX_VA_NULL = 0xFF };
enum { GX_NONE = 0, GX_DIRECT, GX_INDEX8, GX_INDEX16 };
/* The values overlap between attributes: 1 means XYZ for a position, NBT for a normal, RGBA for a
   color and ST for a texture coordinate. A count has meaning only together with its attribute. */
enum { GX_POS_XY = 0, GX_POS_XYZ = 1, GX_NRM_XYZ = 0, GX_NRM_NBT = 1, GX_NRM_NBT3 = 2, GX_CLR_RGB = 0,
       GX_CLR_RGBA = 1, GX_TEX_S = 0, GX_TEX_ST = 1 };
enum { GX_U8 = 0, GX_S8, GX_U16, GX_S16, GX_F32 };
/* These share numbers with the component types above, so GX_RGB565 and GX_U8 are both 0; the
   attribute decides which list applies. */
enum { GX_RGB565 = 0, GX_RGB8, GX_RGBX8, GX_RGBA4, GX_RGBA6, GX_RGBA8 };
/* In GXSetGPMetric a previous counter 0 of 34 leads to the XF write, while 22 for counter 1
   matches neither of its tests. */
enum { GX_PERF0_NONE = 34, GX_PERF1_NONE = 22 };

typedef struct { u32 attr, type; } GXVtxDescList;
/* The explicit padding after the one-byte frac keeps each entry at 16 bytes. */
typedef struct { u32 attr, cnt, type; u8 frac; u8 pad[3]; } GXVtxAttrFmtList;

/* Initialization, FIFO and draw done. */
GXFifoObj* GXInit(void* base, u32 size);
void __GXInitGX(void);
void GXInitFifoBase(GXFifoObj* fifo, void* base, u32 size);
void GXSetCPUFifo(GXFifoObj* fifo);
/* Whether the FIFO counts as bound to the CPU is decided during this call, by comparing it with
   the current CPU FIFO. When one FIFO serves both sides, set the CPU side first. */
void GXSetGPFifo(GXFifoObj* fifo);
GXFifoObj* GXGetCPUFifo(void);
void GXSetMisc(u32 option, u32 value);
void GXFlush(void);
void GXAbortFrame(void);
void GXSetDrawDone(void);
/* Puts the calling thread to sleep until the flag is set, so it belongs in thread code, not in an
   interrupt handler. It returns at once when the flag is already set, and GXSetDrawDone is what
   clears it. */
void GXWaitDrawDone(void);
void GXDrawDone(void);
/* Returns the previous callback so that a caller can put it back later; the swap is made with
   interrupts disabled. */
GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback);
void GXPixModeSync(void);
void GXSetGPMetric(u32 counter0, u32 counter1);
void GXClearGPMetric(void);
void GXInitTexCacheRegion(GXTexRegion* region, BOOL mipmap32, u32 even, u32 even_size, u32 odd, u32 odd_size);
void GXInitTlutRegion(GXTlutRegion* region, u32 address, u32 size);

/* Vertex formats and drawing. */
void GXSetVtxDesc(u32 attr, u32 type);
void GXSetVtxDescv(const GXVtxDescList* list);
void GXGetVtxDesc(u32 attr, u32* type);
void GXGetVtxDescv(GXVtxDescList* list);
void GXClearVtxDesc(void);
void GXSetVtxAttrFmt(u32 format, u32 attr, u32 count, u32 type, u8 frac);
void GXSetVtxAttrFmtv(u32 format, const GXVtxAttrFmtList* list);
void GXGetVtxAttrFmt(u32 format, u32 attr, u32* count, u32* type, u8* frac);
void GXGetVtxAttrFmtv(u32 format, GXVtxAttrFmtList* list);
void GXSetArray(u32 attr, const void* base, u8 stride);
void GXInvalidateVtxCache(void);
/* Promises exactly count vertices, each in the layout of the chosen format. Too few or too many
   make the following bytes be read as the wrong thing. */
void GXBegin(u32 primitive, u32 format, u16 count);
void GXDrawCylinder(u8 edges);
void GXCallDisplayList(const void* list, u32 size);

/* The SDK's inline vertex writers, here out of line (gx_vertex.c): each stores to the pipe. */
void GXPosition3f32(f32 x, f32 y, f32 z);
void GXPosition2f32(f32 x, f32 y);
void GXColor4u8(u8 r, u8 g, u8 b, u8 a);
void GXColor1u32(u32 rgba);
void GXTexCoord2f32(f32 s, f32 t);
void GXNormal3f32(f32 x, f32 y, f32 z);
/* Needs no code, because the count given to GXBegin already tells where the primitive ends. */
static inline void GXEnd(void) {}

/* Raster and pixel state. */
void GXSetCullMode(u32 mode);
void GXSetCoPlanar(BOOL enable);
void GXSetLineWidth(u8 width, u32 tex_offset);
void GXSetPointSize(u8 size, u32 tex_offset);
void GXEnableTexOffsets(u32 coord, BOOL line, BOOL point);
void GXSetScissor(u32 left, u32 top, u32 width, u32 height);
void GXSetScissorBoxOffset(s32 x, s32 y);
void GXSetClipMode(u32 mode);
void GXSetFieldMask(BOOL odd, BOOL even);
void GXSetFieldMode(BOOL field_mode, BOOL half_aspect);
void GXSetBlendMode(u32 type, u32 src, u32 dst, u32 op);
void GXSetColorUpdate(BOOL update);
void GXSetAlphaUpdate(BOOL update);
void GXSetDither(BOOL dither);
void GXSetDstAlpha(BOOL enable, u8 alpha);
void GXSetZMode(BOOL compare, u32 func, BOOL update);
void GXSetZCompLoc(BOOL before_texture);
void GXSetPixelFmt(u32 pixel_format, u32 z_format);
void GXSetFog(u32 type, f32 start, f32 end, f32 near, f32 far, GXColor color);
void GXSetFogRangeAdj(BOOL enable, u16 center, const u16* table);
void GXPokeColorUpdate(BOOL update);

/* Transform and lighting. */
void GXSetTexCoordGen2(u32 dst, u32 func, u32 src, u32 mtx, BOOL normalize, u32 post_mtx);
void GXSetNumTexGens(u8 count);
void GXSetProjection(const Mtx44 m, u32 type);
void GXSetProjectionv(const f32* p);
void GXGetProjectionv(f32* p);
void GXLoadPosMtxImm(const Mtx m, u32 id);
void GXLoadNrmMtxImm(const Mtx m, u32 id);
void GXLoadTexMtxImm(const Mtx m, u32 id, u32 type);
void GXSetCurrentMtx(u32 id);
void GXSetViewport(f32 left, f32 top, f32 width, f32 height, f32 near, f32 far);
void GXSetViewportJitter(f32 left, f32 top, f32 width, f32 height, f32 near, f32 far, u32 field);
void GXGetViewportv(f32* v);
void GXInitLightPos(GXLightObj* light, f32 x, f32 y, f32 z);
void GXInitLightDir(GXLightObj* light, f32 x, f32 y, f32 z);
void GXInitLightColor(GXLightObj* light, GXColor color);
void GXInitLightAttn(GXLightObj* light, f32 a0, f32 a1, f32 a2, f32 k0, f32 k1, f32 k2);
void GXLoadLightObjImm(const GXLightObj* light, u32 id);
void GXSetChanAmbColor(u32 channel, GXColor color);
void GXSetChanMatColor(u32 channel, GXColor color);
void GXSetNumChans(u8 count);
void GXSetChanCtrl(u32 channel, BOOL enable, u32 amb_src, u32 mat_src, u32 lights, u32 diffuse, u32 attenuation);

/* TEV and indirect texturing. */
void GXSetTevOp(u32 stage, u32 mode);
void GXSetTevColorIn(u32 stage, u32 a, u32 b, u32 c, u32 d);
void GXSetTevAlphaIn(u32 stage, u32 a, u32 b, u32 c, u32 d);
void GXSetTevColorOp(u32 stage, u32 op, u32 bias, u32 scale, BOOL clamp, u32 out);
void GXSetTevAlphaOp(u32 stage, u32 op, u32 bias, u32 scale, BOOL clamp, u32 out);
void GXSetTevColor(u32 id, GXColor color);
void GXSetTevColorS10(u32 id, GXColorS10 color);
void GXSetTevKColor(u32 id, GXColor color);
void GXSetTevKColorSel(u32 stage, u32 sel);
void GXSetTevKAlphaSel(u32 stage, u32 sel);
void GXSetTevSwapMode(u32 stage, u32 ras, u32 tex);
void GXSetTevSwapModeTable(u32 table, u32 r, u32 g, u32 b, u32 a);
void GXSetAlphaCompare(u32 comp0, u8 ref0, u32 op, u32 comp1, u8 ref1);
void GXSetTevOrder(u32 stage, u32 coord, u32 map, u32 color);
void GXSetNumTevStages(u8 count);
void GXSetTevIndirect(u32 stage, u32 ind_stage, u32 format, u32 bias, u32 matrix, u32 wrap_s, u32 wrap_t,
                      BOOL add_prev, BOOL utc_lod, u32 alpha_sel);
void GXSetIndTexCoordScale(u32 ind_stage, u32 scale_s, u32 scale_t);
void GXSetNumIndStages(u8 count);

/* EFB copies. */
void GXSetDispCopySrc(u16 left, u16 top, u16 width, u16 height);
void GXSetTexCopySrc(u16 left, u16 top, u16 width, u16 height);
/* Only the width is used; it is kept in units of 16 pixels, so 640 becomes 40 and any remainder is
   lost. */
void GXSetDispCopyDst(u16 width, u16 height);
void GXSetTexCopyDst(u16 width, u16 height, u32 format, BOOL mipmap);
/* Affects display copies; it also clears the same two bits in the texture copy control word. */
void GXSetDispCopyFrame2Field(u32 mode);
void GXSetCopyClamp(u32 clamp);
/* Returns the number of output lines, computed from the source height set by GXSetDispCopySrc, so
   the source must be set first. */
u32 GXSetDispCopyYScale(f32 scale);
void GXSetCopyClear(GXColor color, u32 z);
/* The pattern is read only when antialias is set and the filter only when vertical is set;
   otherwise fixed words are sent in their place. */
void GXSetCopyFilter(BOOL antialias, const u8 pattern[12][2], BOOL vertical, const u8 filter[7]);
void GXSetDispCopyGamma(u32 gamma);
/* The destination should be 32-byte aligned, because the low five address bits are dropped. */
void GXCopyDisp(void* dest, BOOL clear);
void GXCopyTex(void* dest, BOOL clear);
void GXClearBoundingBox(void);

/* Textures and TLUTs. */
void GXLoadTexObj(GXTexObj* obj, u32 map);
void GXLoadTexObjPreLoaded(GXTexObj* obj, GXTexRegion* region, u32 map);
void GXLoadTlut(GXTlutObj* obj, u32 name);
void GXInvalidateTexAll(void);
GXTexRegionCallback GXSetTexRegionCallback(GXTexRegionCallback callback);
GXTlutRegionCallback GXSetTlutRegionCallback(GXTlutRegionCallback callback);
void GXSetZTexture(u32 op, u32 format, u32 bias);

/* Texture objects (compiled: no native replaces them). */
void GXInitTexObj(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrap_s, u32 wrap_t,
                  BOOL mipmap);
void GXInitTexObjCI(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrap_s, u32 wrap_t,
                    BOOL mipmap, u32 tlut_name);
void GXInitTexObjLOD(GXTexObj* obj, u32 min_filter, u32 mag_filter, f32 min_lod, f32 max_lod, f32 lod_bias,
                     BOOL bias_clamp, BOOL edge_lod, u32 max_aniso);
void GXInitTlutObj(GXTlutObj* obj, void* lut, u32 format, u16 entries);

#endif
