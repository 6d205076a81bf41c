/* The graphics program: GX set up, one triangle drawn twice, once through the SDK's vertex
   writers and once by storing to the write-gather pipe directly, then draw done: once as the
   SDK's GXDrawDone, once with this thread asleep in GXWaitDrawDone until the finish interrupt
   wakes it. */
#include "gx/gx.h"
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

/* The view 4 units back, a texture matrix mapping [-1, 1] to [0, 1] with t flipped, a
   perspective projection (60 degrees, 4:3, near 1, far 100). */
static const Mtx frame_view = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -4}};
static const Mtx frame_tex_mtx = {{0.5f, 0, 0, 0.5f}, {0, -0.5f, 0, 0.5f}, {0, 0, 1, 0}};
static const Mtx44 frame_proj = {{1.299038f, 0, 0, 0}, {0, 1.732051f, 0, 0}, {0, 0, -1.010101f, -1.010101f},
                                 {0, 0, -1, 0}};
/* The quad's corners, read by 8-bit index. */
static const f32 quad_positions[4][3] __attribute__((aligned(32))) = {
    {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
static const u8 quad_order[4] = {3, 2, 1, 0};
static u32 texture_rgba8[16] __attribute__((aligned(32)));
static u8 texture_c8[32] __attribute__((aligned(32)));
static u16 palette_rgb565[16] __attribute__((aligned(32)));
static u8 copy_texture[64 * 64 * 4] __attribute__((aligned(32)));
static u8 frame_buffer[64] __attribute__((aligned(32)));

static void frame_textures(void) {
  GXTexObj rgba, indexed;
  GXTlutObj tlut;
  int i;
  for (i = 0; i < 16; ++i) texture_rgba8[i] = 0xFF000000u | (u32)i * 0x00111111u;
  for (i = 0; i < 16; ++i) texture_c8[i] = (u8)i, palette_rgb565[i] = (u16)(i << 11 | i << 5 | i);
  GXInitTexObj(&rgba, texture_rgba8, 4, 4, 6, 0, 1, FALSE);
  GXInitTexObjLOD(&rgba, 1, 1, 0.0f, 0.0f, 0.0f, FALSE, FALSE, 0);
  GXLoadTexObj(&rgba, 0);
  GXInitTlutObj(&tlut, palette_rgb565, 1, 16);
  GXLoadTlut(&tlut, 0);
  GXInitTexObjCI(&indexed, texture_c8, 4, 4, 9, 0, 0, FALSE, 0);
  GXLoadTexObj(&indexed, 1);
  GXInvalidateTexAll();
  GXSetNumTexGens(1);
  GXSetTexCoordGen2(0, 1, 4, 30, FALSE, 125);
}

static void frame_transform(void) {
  static const GXColor ambient = {40, 40, 40, 255}, material = {255, 255, 255, 255}, light_color = {255, 200, 100, 255};
  GXLightObj light;
  GXSetProjection(frame_proj, 0);
  GXLoadPosMtxImm(frame_view, 0);
  GXLoadNrmMtxImm(frame_view, 0);
  GXLoadTexMtxImm(frame_tex_mtx, 30, 1);
  GXSetCurrentMtx(0);
  GXSetViewport(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f);
  GXSetScissor(0, 0, 640, 480);
  GXInitLightPos(&light, 0.0f, 10.0f, 5.0f);
  GXInitLightDir(&light, 0.0f, -1.0f, 0.0f);
  GXInitLightColor(&light, light_color);
  GXInitLightAttn(&light, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  GXLoadLightObjImm(&light, 1);
  GXSetNumChans(1);
  GXSetChanCtrl(4, TRUE, 0, 1, 1, 2, 1);
  GXSetChanAmbColor(4, ambient);
  GXSetChanMatColor(4, material);
}

static void frame_tev(void) {
  static const GXColor reg0 = {255, 128, 64, 255}, konst0 = {10, 20, 30, 40};
  static const GXColorS10 reg1 = {-100, 200, 300, 400};
  GXSetNumTevStages(2);
  GXSetTevOrder(0, 0, 0, 4);
  GXSetTevOp(0, 0);
  GXSetTevOrder(1, 0xFF, 0xFF, 0xFF);
  GXSetTevColorIn(1, 15, 0, 2, 15);
  GXSetTevAlphaIn(1, 7, 0, 1, 7);
  GXSetTevColorOp(1, 0, 0, 1, TRUE, 0);
  GXSetTevAlphaOp(1, 8, 0, 0, FALSE, 0);
  GXSetTevColor(1, reg0);
  GXSetTevColorS10(2, reg1);
  GXSetTevKColor(0, konst0);
  GXSetTevKColorSel(1, 0x0C);
  GXSetTevKAlphaSel(1, 0x1C);
  GXSetTevSwapMode(0, 0, 1);
  GXSetTevSwapModeTable(1, 0, 0, 0, 3);
  GXSetAlphaCompare(4, 16, 0, 7, 0);
  GXSetNumIndStages(1);
  GXSetIndTexCoordScale(0, 1, 2);
  GXSetTevIndirect(0, 0, 0, 0, 1, 0, 0, FALSE, FALSE, 0);
}

static void frame_pixels(void) {
  static const GXColor fog_color = {32, 64, 96, 255};
  GXSetBlendMode(1, 4, 5, 0);
  GXSetZMode(TRUE, 3, TRUE);
  GXSetZCompLoc(TRUE);
  GXSetColorUpdate(TRUE);
  GXSetAlphaUpdate(FALSE);
  GXSetDither(FALSE);
  GXSetDstAlpha(TRUE, 128);
  GXSetCullMode(1);
  GXSetFog(2, 10.0f, 50.0f, 1.0f, 100.0f, fog_color);
  GXSetLineWidth(12, 0);
  GXSetPointSize(8, 1);
}

static void frame_quad(void) {
  int i;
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
  GXBegin(GX_QUADS, GX_VTXFMT1, 4);
  for (i = 0; i < 4; ++i) {
    u32 corner = quad_order[i];
    GXWGFifo.u8 = (u8)corner;
    GXNormal3f32(0.0f, 0.0f, 1.0f);
    GXColor1u32(0xFFFFFFFFu - corner * 0x10101000u);
    GXTexCoord2f32(corner & 1 ? 1.0f : 0.0f, corner & 2 ? 1.0f : 0.0f);
  }
  GXEnd();
}

/* Two pillars: the SDK's cylinder of 8 edges beside the quad, left and right of it (position matrix 1, id 3). */
static void frame_cylinders(void) {
  static const Mtx left = {{0.25f, 0, 0, -2}, {0, 0.25f, 0, 0}, {0, 0, 1, -6}};
  static const Mtx right = {{0.25f, 0, 0, 2}, {0, 0.25f, 0, 0}, {0, 0, 1, -6}};
  GXSetCurrentMtx(3);
  GXLoadPosMtxImm(left, 3);
  GXDrawCylinder(8);
  GXLoadPosMtxImm(right, 3);
  GXDrawCylinder(8);
  GXSetCurrentMtx(0);
}

/* The frame ends in a copy to a texture and the display copy, which clears the EFB. */
static u32 frame_copies(void) {
  static const GXColor clear = {0, 0, 64, 255};
  u32 lines;
  GXSetTexCopySrc(0, 0, 64, 64);
  GXSetTexCopyDst(64, 64, 6, FALSE);
  GXCopyTex(copy_texture, FALSE);
  GXSetCopyClear(clear, 0xFFFFFF);
  GXSetCopyFilter(FALSE, NULL, FALSE, NULL);
  GXSetDispCopySrc(0, 0, 640, 480);
  GXSetDispCopyDst(640, 480);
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
  frame_cylinders();
  frame_quad();
  lines = frame_copies();
  GXDrawDone();
  OSReport("gx: frame drawn, display copy of %u lines\n", lines);
}
