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
}
