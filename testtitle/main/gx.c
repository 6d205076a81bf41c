/* The graphics program: GX set up, one triangle drawn twice, once through the SDK's vertex
   writers and once by storing to the write-gather pipe directly, then draw done: once as the
   SDK's GXDrawDone, once with this thread asleep in GXWaitDrawDone until the finish interrupt
   wakes it; then one frame through every family of GX state, each in a tile of its own. */
#include "gx/gx.h"
#include "main/gx_frame.h"
#include "main/title.h"
#include "os/os.h"
#include "thread/thread.h"

#define FIFO_SIZE (64 * 1024)

static u8 gx_fifo[FIFO_SIZE] __attribute__((aligned(32)));
static volatile u32 draw_done_calls;

static void draw_frame(void);

static void count_draw_done(void) { draw_done_calls = draw_done_calls + 1; }

static const f32 triangle[3][3] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}};
static const u32 triangle_rgba[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};

static void draw_with_vertex_writers(void) {
  int i;
  GXBegin(GX_TRIANGLES, GX_VTXFMT0, 3);
  for (i = 0; i < 3; ++i) {
    u32 c = triangle_rgba[i];
    GXPosition3f32(triangle[i][0], triangle[i][1], triangle[i][2]);
    GXColor4u8((u8)(c >> 24), (u8)(c >> 16), (u8)(c >> 8), (u8)c);
  }
  GXEnd();
}

static void draw_with_pipe_stores(void) {
  int i;
  GXBegin(GX_TRIANGLES, GX_VTXFMT0, 3);
  for (i = 0; i < 3; ++i) {
    GXWGFifo.f32 = triangle[i][0];
    GXWGFifo.f32 = triangle[i][1];
    GXWGFifo.f32 = triangle[i][2];
    GXWGFifo.u32 = triangle_rgba[i];
  }
  GXEnd();
}

void title_gx(void) {
  GXFifoObj* fifo = GXInit(gx_fifo, FIFO_SIZE);
  BOOL enabled;
  OSReport("gx: GXInit %s\n", fifo && fifo == GXGetCPUFifo() ? "returned the CPU FIFO" : "failed");
  GXSetDrawDoneCallback(count_draw_done);
  GXClearVtxDesc();
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
  draw_with_vertex_writers();
  draw_with_pipe_stores();
  GXDrawDone();
  OSReport("gx: two triangles drawn, draw done with %u callback(s)\n", draw_done_calls);

  enabled = OSDisableInterrupts();
  GXSetDrawDone();
  GXWaitDrawDone();
  OSRestoreInterrupts(enabled);
  OSReport("gx: woke from GXWaitDrawDone, %u callback(s)\n", draw_done_calls);
  draw_frame();
}

/* ---- One frame through every family of GX state ------------------------------------------ */

/* Each family shows in a tile of its own (gx_frame.h lists them and every value a probe of the
   picture reads). Between tiles, the state a tile changed goes back to what the others expect. */

/* GX's numbers, as gx.h leaves them unnamed. */
enum { TEV_REPLACE = 3, TEV_PASSCLR = 4, TEV_ADD = 0, TEV_COMP_R8_GT = 8, TEV_SCALE_1 = 0, TEV_SCALE_2 = 1 };
enum { CC_CPREV = 0, CC_C0 = 2, CC_C1 = 4, CC_HALF = 13, CC_KONST = 14, CC_ZERO = 15 };
enum { CA_APREV = 0, CA_A0 = 1, CA_ZERO = 7, TEVPREV = 0, TEVREG0 = 1, TEVREG1 = 2 };
enum { KCSEL_K0 = 0x0C, KASEL_K0_A = 0x1C, TEV_KCOLOR0 = 0, SWAP_NONE = 0, SWAP_TABLE1 = 1, CH_ALPHA = 3 };
enum { COORD0 = 0, COORD_NULL = 0xFF, MAP_NULL = 0xFF, COLOR0A0 = 4, COLOR_NULL = 0xFF };
enum { SRC_REG = 0, SRC_VTX = 1, LIGHT0 = 1, DF_NONE = 0, DF_CLAMP = 2, AF_SPOT = 1, AF_NONE = 2 };
enum { TG_MTX2x4 = 1, TG_TEX0 = 4, TEXMTX0 = 30, PTIDENTITY = 125, PERSPECTIVE = 0 };
enum { TF_RGBA8 = 6, TF_C8 = 9, TL_RGB565 = 1, CLAMP = 0, REPEAT = 1, NEAR = 0, LINEAR = 1 };
enum { MAP_OFFSETS = 0, MAP_INDEXED = 1, MAP_QUADRANTS = 2, MAP_COPY = 3, TLUT0 = 0 };
enum { FOG_NONE = 0, FOG_PERSP_LIN = 2, CULL_NONE = 0, CULL_BACK = 2, Z_LEQUAL = 3, Z_ALWAYS = 7 };
enum { CMP_GREATER = 4, CMP_ALWAYS = 7, AOP_AND = 0, BM_NONE = 0, BM_BLEND = 1, BL_ZERO = 0, BL_ONE = 1 };
enum { BL_SRCALPHA = 4, BL_INVSRCALPHA = 5 };
enum { LO_CLEAR = 0, ITF_8 = 0, ITB_NONE = 0, ITB_ST = 3, ITM_OFF = 0, ITM_0 = 1, ITW_OFF = 0 };
enum { ITS_2 = 1, ITS_4 = 2, POS_MTX = 0, PILLAR_MTX = 3 };

static const Mtx identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
/* Texture coordinates -1 to 1 onto 0 to 1, t downwards. */
static const Mtx frame_tex_mtx = {{0.5f, 0, 0, 0.5f}, {0, -0.5f, 0, 0.5f}, {0, 0, 1, 0}};
/* GX's perspective: the near plane onto depth -1 of clip space, the far plane onto 0. */
static const Mtx44 frame_proj = {{FRAME_PROJ_X, 0, 0, 0},
                                 {0, FRAME_PROJ_Y, 0, 0},
                                 {0, 0, -FRAME_NEAR / (FRAME_FAR - FRAME_NEAR),
                                  -FRAME_FAR * FRAME_NEAR / (FRAME_FAR - FRAME_NEAR)},
                                 {0, 0, -1, 0}};
/* The square's corners, read by 8-bit index; clockwise on the screen from the top left (the
   front face), or anticlockwise. */
static const f32 quad_positions[4][3] __attribute__((aligned(32))) = {
    {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
static const u8 front_order[4] = {3, 2, 1, 0};
static const u8 back_order[4] = {0, 1, 2, 3};

/* RGBA8 textures of one 4 x 4 tile (alpha and red of the 16 texels, then green and blue), a C8
   tile of 8 x 4 indices whose left half is the 4 x 4 image, its palette, the copy's texels. */
static u8 quadrant_texels[64] __attribute__((aligned(32)));
static u8 offset_texels[64] __attribute__((aligned(32)));
static u8 indexed_texels[32] __attribute__((aligned(32)));
static u16 palette_rgb565[16] __attribute__((aligned(32)));
static u8 copy_texels[FRAME_COPY_SIZE * FRAME_COPY_SIZE * 4] __attribute__((aligned(32)));
static u8 frame_buffer[64] __attribute__((aligned(32)));

static GXColor colour(u32 rgba) {
  GXColor c;
  c.r = (u8)(rgba >> 24), c.g = (u8)(rgba >> 16), c.b = (u8)(rgba >> 8), c.a = (u8)rgba;
  return c;
}

static void put_rgba8(u8* tile, u32 x, u32 y, u32 rgba) {
  u32 at = 2 * (y * 4 + x);
  tile[at] = (u8)rgba;
  tile[at + 1] = (u8)(rgba >> 24);
  tile[32 + at] = (u8)(rgba >> 16);
  tile[33 + at] = (u8)(rgba >> 8);
}

static void frame_textures(void) {
  static const u32 quadrants[4] = {FRAME_TEXEL_TOP_LEFT, FRAME_TEXEL_TOP_RIGHT, FRAME_TEXEL_BOTTOM_LEFT,
                                   FRAME_TEXEL_BOTTOM_RIGHT};
  static const u8 indices[4] = {FRAME_INDEX_TOP_LEFT, FRAME_INDEX_TOP_RIGHT, FRAME_INDEX_BOTTOM_LEFT,
                                FRAME_INDEX_BOTTOM_RIGHT};
  static const u16 entries[4] = {FRAME_RGB565_TOP_LEFT, FRAME_RGB565_TOP_RIGHT, FRAME_RGB565_BOTTOM_LEFT,
                                 FRAME_RGB565_BOTTOM_RIGHT};
  GXTexObj texture;
  GXTlutObj tlut;
  u32 x, y, q;
  for (y = 0; y < 4; ++y)
    for (x = 0; x < 4; ++x) {
      q = y / 2 * 2 + x / 2;
      put_rgba8(quadrant_texels, x, y, quadrants[q]);
      put_rgba8(offset_texels, x, y, (u32)FRAME_OFFSET_T << 8 | FRAME_OFFSET_S);
      indexed_texels[y * 8 + x] = indices[q];
    }
  for (q = 0; q < 4; ++q) palette_rgb565[indices[q]] = entries[q];
  GXInitTexObj(&texture, offset_texels, 4, 4, TF_RGBA8, CLAMP, CLAMP, FALSE);
  GXInitTexObjLOD(&texture, NEAR, NEAR, 0.0f, 0.0f, 0.0f, FALSE, FALSE, 0);
  GXLoadTexObj(&texture, MAP_OFFSETS);
  GXInitTlutObj(&tlut, palette_rgb565, TL_RGB565, 16);
  GXLoadTlut(&tlut, TLUT0);
  GXInitTexObjCI(&texture, indexed_texels, 4, 4, TF_C8, CLAMP, CLAMP, FALSE, TLUT0);
  GXLoadTexObj(&texture, MAP_INDEXED);
  GXInitTexObj(&texture, quadrant_texels, 4, 4, TF_RGBA8, CLAMP, REPEAT, FALSE);
  GXInitTexObjLOD(&texture, LINEAR, LINEAR, 0.0f, 0.0f, 0.0f, FALSE, FALSE, 0);
  GXLoadTexObj(&texture, MAP_QUADRANTS);
  GXInvalidateTexAll();
  GXSetNumTexGens(1);
  GXSetTexCoordGen2(0, TG_MTX2x4, TG_TEX0, TEXMTX0, FALSE, PTIDENTITY);
}

static void frame_transform(void) {
  static const GXColor white = {255, 255, 255, 255};
  static const GXColor ambient = {FRAME_AMBIENT, FRAME_AMBIENT, FRAME_AMBIENT, 255};
  GXLightObj light;
  GXSetProjection(frame_proj, PERSPECTIVE);
  GXLoadNrmMtxImm(identity, POS_MTX);
  GXLoadTexMtxImm(frame_tex_mtx, TEXMTX0, TG_MTX2x4);
  GXSetCurrentMtx(POS_MTX);
  GXSetViewport(0.0f, 0.0f, FRAME_WIDTH, FRAME_HEIGHT, 0.0f, 1.0f);
  GXSetScissor(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
  GXInitLightPos(&light, FRAME_LIGHT_X, FRAME_LIGHT_Y, FRAME_LIGHT_Z);
  GXInitLightDir(&light, 0.0f, -1.0f, 0.0f);
  GXInitLightColor(&light, colour(FRAME_LIGHT_COLOUR));
  GXInitLightAttn(&light, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  GXLoadLightObjImm(&light, LIGHT0);
  GXSetNumChans(1);
  GXSetChanAmbColor(COLOR0A0, ambient);
  GXSetChanMatColor(COLOR0A0, white);
}

/* A BP register write as the command stream holds it: 0x61, then the word, big-endian. */
static u8* put_bp(u8* at, u32 word) {
  at[0] = 0x61, at[1] = (u8)(word >> 24), at[2] = (u8)(word >> 16), at[3] = (u8)(word >> 8), at[4] = (u8)word;
  return at + 5;
}

/* Indirect matrix 0 in a display list of the title's own, as a game's tools would build it (the
   SDK's GXSetIndTexMtx is not among the library functions the runtime replaces): BP 0x06-0x08,
   one column each, rows S and T in signed 1.10 fixed point (bits 0-10 and 11-21), the exponent
   biased by 17 spread over bits 22-23 of the three words from the lowest; the rest of the 32
   bytes no-operations. */
static u8 indirect_matrix_list[32] __attribute__((aligned(32)));

static void send_indirect_matrix(void) {
  const u32 s = (u32)(s32)(FRAME_IND_SCALE * 1024.0f) & 0x7FF, exponent = (u32)(FRAME_IND_EXPONENT + 17) & 0x1F;
  u8* at = indirect_matrix_list;
  u32 c;
  for (c = 0; c < 3; ++c) {
    u32 row_s = c == 0 ? s : 0, row_t = c == 1 ? s : 0;
    at = put_bp(at, (0x06 + c) << 24 | row_s | row_t << 11 | ((exponent >> (2 * c)) & 3) << 22);
  }
  while (at < indirect_matrix_list + sizeof indirect_matrix_list) *at++ = 0;
  GXCallDisplayList(indirect_matrix_list, sizeof indirect_matrix_list);
}

static void frame_tev(void) {
  static const GXColorS10 reg1 = {FRAME_REG1_R, FRAME_REG1_G, FRAME_REG1_B, FRAME_REG1_A};
  GXSetTevColor(TEVREG0, colour(FRAME_REG0));
  GXSetTevColorS10(TEVREG1, reg1);
  GXSetTevKColor(TEV_KCOLOR0, colour(FRAME_KONST0));
  GXSetTevSwapModeTable(SWAP_TABLE1, FRAME_SWAP_R, FRAME_SWAP_G, FRAME_SWAP_B, CH_ALPHA);
  GXSetAlphaCompare(CMP_GREATER, FRAME_ALPHA_REF, AOP_AND, CMP_ALWAYS, 0);
  GXSetIndTexCoordScale(0, ITS_2, ITS_4);
  send_indirect_matrix();
  GXSetNumIndStages(0);
}

static void frame_pixels(void) {
  GXSetBlendMode(BM_BLEND, BL_SRCALPHA, BL_INVSRCALPHA, LO_CLEAR);
  GXSetZMode(TRUE, Z_LEQUAL, TRUE);
  GXSetZCompLoc(TRUE);
  GXSetColorUpdate(TRUE);
  GXSetAlphaUpdate(FALSE);
  GXSetDither(FALSE);
  GXSetDstAlpha(TRUE, 128);
  GXSetCullMode(CULL_BACK);
  GXSetFog(FOG_NONE, 0.0f, 0.0f, 0.0f, 0.0f, colour(0));
  GXSetLineWidth(12, 0);
  GXSetPointSize(8, 1);
}

static void frame_vertex_format(void) {
  GXClearVtxDesc();
  GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
  GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
  GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
  GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT1, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT1, GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT1, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
  GXSetVtxAttrFmt(GX_VTXFMT1, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
  GXSetArray(GX_VA_POS, quad_positions, 12);
}

/* A scale and a translation (no library memset in this freestanding build: every element set). */
static void scale_translate(Mtx m, f32 sx, f32 sy, f32 sz, f32 tx, f32 ty, f32 tz) {
  m[0][0] = sx, m[0][1] = 0, m[0][2] = 0, m[0][3] = tx;
  m[1][0] = 0, m[1][1] = sy, m[1][2] = 0, m[1][3] = ty;
  m[2][0] = 0, m[2][1] = 0, m[2][2] = sz, m[2][3] = tz;
}

/* A square facing the eye at eye depth `depth`, covering on the screen what a square of half
   size `half` centred on (x, y) covers at the tiles' depth. */
static void square(f32 x, f32 y, f32 depth, f32 half, u32 rgba, const u8* order) {
  f32 k = depth / FRAME_TILE_DEPTH;
  Mtx m;
  int i;
  scale_translate(m, half * k, half * k, 1.0f, x * k, y * k, -depth);
  GXLoadPosMtxImm(m, POS_MTX);
  GXBegin(GX_QUADS, GX_VTXFMT1, 4);
  for (i = 0; i < 4; ++i) {
    u32 corner = order[i];
    GXWGFifo.u8 = (u8)corner;
    GXNormal3f32(0.0f, 0.0f, 1.0f);
    GXColor1u32(rgba);
    GXTexCoord2f32(quad_positions[corner][0], quad_positions[corner][1]);
  }
  GXEnd();
}

static f32 tile_x(u32 tile) { return ((f32)(tile % FRAME_COLUMNS) - 2.0f) * FRAME_PITCH; }
static f32 tile_y(u32 tile) { return (1.0f - (f32)(tile / FRAME_COLUMNS)) * FRAME_PITCH; }

static void draw_tile(u32 tile, u32 rgba) {
  square(tile_x(tile), tile_y(tile), FRAME_TILE_DEPTH, FRAME_TILE_HALF, rgba, front_order);
}

/* One TEV stage in the SDK's mode `mode`, reading coordinate `coord`, map `map` and channel
   `channel`; the rasterised colour unlit, its material from the vertex. */
static void one_stage(u32 coord, u32 map, u32 channel, u32 mode) {
  GXSetNumTevStages(1);
  GXSetTevOrder(0, coord, map, channel);
  GXSetTevOp(0, mode);
  GXSetChanCtrl(COLOR0A0, FALSE, SRC_REG, SRC_VTX, 0, DF_NONE, AF_NONE);
}

static void draw_backdrop(void) {
  GXSetZMode(TRUE, Z_ALWAYS, TRUE);
  one_stage(COORD_NULL, MAP_NULL, COLOR0A0, TEV_PASSCLR);
  square(0.0f, 0.0f, FRAME_BACKDROP_DEPTH, FRAME_BACKDROP_HALF, FRAME_BACKDROP, front_order);
  GXSetZMode(TRUE, Z_LEQUAL, TRUE);
}

void title_copy_to_texture(u16 left, u16 top, u16 size, void* texels, u32 map) {
  GXTexObj texture;
  GXSetTexCopySrc(left, top, size, size);
  GXSetTexCopyDst(size, size, TF_RGBA8, FALSE);
  GXCopyTex(texels, FALSE);
  GXPixModeSync();
  GXInitTexObj(&texture, texels, size, size, TF_RGBA8, CLAMP, CLAMP, FALSE);
  GXInitTexObjLOD(&texture, NEAR, NEAR, 0.0f, 0.0f, 0.0f, FALSE, FALSE, 0);
  GXInvalidateTexAll(); /* the copy rewrote texture memory */
  GXLoadTexObj(&texture, map);
}

/* Register colours and the konst colour, then the copy of the tile's pixels drawn again. */
static void draw_constant_and_copy(void) {
  one_stage(COORD_NULL, MAP_NULL, COLOR_NULL, TEV_PASSCLR);
  GXSetTevColorIn(0, CC_C0, CC_KONST, CC_HALF, CC_C1);
  GXSetTevAlphaIn(0, CA_ZERO, CA_ZERO, CA_ZERO, CA_A0);
  GXSetTevKColorSel(0, KCSEL_K0);
  draw_tile(FRAME_TILE_CONSTANT, FRAME_TAG(FRAME_TILE_CONSTANT));

  title_copy_to_texture(FRAME_COPY_LEFT, FRAME_COPY_TOP, FRAME_COPY_SIZE, copy_texels, MAP_COPY);
  one_stage(COORD0, MAP_COPY, COLOR_NULL, TEV_REPLACE);
  GXSetTevAlphaIn(0, CA_ZERO, CA_ZERO, CA_ZERO, CA_A0);
  draw_tile(FRAME_TILE_COPY, FRAME_TAG(FRAME_TILE_COPY));
}

/* The quadrant texture, the palette, the swap table and the indirect offset. */
static void draw_textures(void) {
  one_stage(COORD0, MAP_QUADRANTS, COLOR_NULL, TEV_REPLACE);
  draw_tile(FRAME_TILE_TEXTURE, FRAME_TAG(FRAME_TILE_TEXTURE));
  GXSetTevSwapMode(0, SWAP_NONE, SWAP_TABLE1);
  draw_tile(FRAME_TILE_SWAP, FRAME_TAG(FRAME_TILE_SWAP));
  GXSetTevSwapMode(0, SWAP_NONE, SWAP_NONE);

  GXSetNumIndStages(1);
  GXSetTevIndirect(0, 0, ITF_8, ITB_ST, ITM_0, ITW_OFF, ITW_OFF, FALSE, FALSE, 0);
  draw_tile(FRAME_TILE_INDIRECT, FRAME_TAG(FRAME_TILE_INDIRECT));
  GXSetTevIndirect(0, 0, ITF_8, ITB_NONE, ITM_OFF, ITW_OFF, ITW_OFF, FALSE, FALSE, 0);
  GXSetNumIndStages(0);

  one_stage(COORD0, MAP_INDEXED, COLOR_NULL, TEV_REPLACE);
  draw_tile(FRAME_TILE_PALETTE, FRAME_TAG(FRAME_TILE_PALETTE));
}

/* Lighting, fog and blending of the vertex colour; the depth test; culling. */
static void draw_vertex_colours(void) {
  one_stage(COORD_NULL, MAP_NULL, COLOR0A0, TEV_PASSCLR);
  GXSetChanCtrl(COLOR0A0, TRUE, SRC_REG, SRC_VTX, LIGHT0, DF_CLAMP, AF_SPOT);
  draw_tile(FRAME_TILE_LIGHT, FRAME_LIT);
  GXSetChanCtrl(COLOR0A0, FALSE, SRC_REG, SRC_VTX, 0, DF_NONE, AF_NONE);

  GXSetFog(FOG_PERSP_LIN, FRAME_FOG_START, FRAME_FOG_END, FRAME_NEAR, FRAME_FAR, colour(FRAME_FOG_COLOUR));
  draw_tile(FRAME_TILE_FOG, FRAME_FOGGED);
  GXSetFog(FOG_NONE, 0.0f, 0.0f, 0.0f, 0.0f, colour(0));

  draw_tile(FRAME_TILE_BLEND, FRAME_BLENDED);
  draw_tile(FRAME_TILE_DEPTH_TEST, FRAME_DEPTH_NEAR);
  square(tile_x(FRAME_TILE_DEPTH_TEST), tile_y(FRAME_TILE_DEPTH_TEST), FRAME_DEPTH_BEHIND, FRAME_TILE_HALF,
         FRAME_DEPTH_FAR, front_order);
  square(tile_x(FRAME_TILE_CULLED), tile_y(FRAME_TILE_CULLED), FRAME_TILE_DEPTH, FRAME_TILE_HALF, FRAME_CULLED,
         back_order);
}

/* Two stages: the vertex colour, then doubled, its alpha register 0's where the red of the
   colour exceeds konst colour 0's red and 0 elsewhere, which the alpha test then discards.
   Without blending: a fragment of alpha 0 that the test let through would show. */
static void draw_compares(void) {
  GXSetBlendMode(BM_NONE, BL_ONE, BL_ZERO, LO_CLEAR);
  one_stage(COORD_NULL, MAP_NULL, COLOR0A0, TEV_PASSCLR);
  GXSetNumTevStages(2);
  GXSetTevOrder(1, COORD_NULL, MAP_NULL, COLOR_NULL);
  GXSetTevColorIn(1, CC_CPREV, CC_KONST, CC_ZERO, CC_ZERO);
  GXSetTevAlphaIn(1, CA_ZERO, CA_APREV, CA_A0, CA_ZERO);
  GXSetTevColorOp(1, TEV_ADD, 0, TEV_SCALE_2, TRUE, TEVPREV);
  GXSetTevAlphaOp(1, TEV_COMP_R8_GT, 0, TEV_SCALE_1, FALSE, TEVPREV);
  GXSetTevKColorSel(1, KCSEL_K0);
  GXSetTevKAlphaSel(1, KASEL_K0_A);
  draw_tile(FRAME_TILE_COMPARE, FRAME_COMPARED);
  draw_tile(FRAME_TILE_COMPARE_FAILS, FRAME_COMPARED_FAILS);
  GXSetNumTevStages(1);
  GXSetBlendMode(BM_BLEND, BL_SRCALPHA, BL_INVSRCALPHA, LO_CLEAR);
}

/* The two pillars through the SDK's cylinder (position matrix 3), in the material colour. */
static void draw_pillars(void) {
  static const u32 tiles[2] = {FRAME_TILE_PILLAR_1, FRAME_TILE_PILLAR_2};
  static const u32 colours[2] = {FRAME_PILLAR_1, FRAME_PILLAR_2};
  const f32 k = FRAME_PILLAR_DEPTH / FRAME_TILE_DEPTH, r = FRAME_PILLAR_RADIUS, half = FRAME_PILLAR_LENGTH / 2;
  Mtx m;
  int i;
  GXSetNumTexGens(0);
  GXSetCullMode(CULL_NONE);
  one_stage(COORD_NULL, MAP_NULL, COLOR0A0, TEV_PASSCLR);
  GXSetChanCtrl(COLOR0A0, FALSE, SRC_REG, SRC_REG, 0, DF_NONE, AF_NONE);
  GXSetCurrentMtx(PILLAR_MTX);
  for (i = 0; i < 2; ++i) {
    /* The cap at z = 1 nearest, at FRAME_PILLAR_DEPTH. */
    scale_translate(m, r, r, half, tile_x(tiles[i]) * k, tile_y(tiles[i]) * k, -FRAME_PILLAR_DEPTH - half);
    GXSetChanMatColor(COLOR0A0, colour(colours[i]));
    GXLoadPosMtxImm(m, PILLAR_MTX);
    GXDrawCylinder(FRAME_PILLAR_EDGES);
  }
  GXSetCurrentMtx(POS_MTX);
  GXSetCullMode(CULL_BACK);
  GXSetNumTexGens(1);
}

/* The frame ends in the display copy, which clears the EFB. */
static u32 frame_copies(void) {
  static const GXColor clear = {0, 0, 64, 255};
  u32 lines;
  GXSetCopyClear(clear, 0xFFFFFF);
  GXSetCopyFilter(FALSE, NULL, FALSE, NULL);
  GXSetDispCopySrc(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
  GXSetDispCopyDst(FRAME_WIDTH, FRAME_HEIGHT);
  lines = GXSetDispCopyYScale(1.0f);
  GXCopyDisp(frame_buffer, TRUE);
  return lines;
}

static void draw_frame(void) {
  u32 lines;
  frame_transform();
  frame_textures();
  frame_tev();
  frame_pixels();
  frame_vertex_format();
  draw_backdrop();
  draw_constant_and_copy();
  draw_textures();
  draw_vertex_colours();
  draw_compares();
  draw_pillars();
  lines = frame_copies();
  GXDrawDone();
  OSReport("gx: frame drawn, display copy of %u lines\n", lines);
}
