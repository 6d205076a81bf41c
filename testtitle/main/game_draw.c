/* The game's picture, one frame at a time: a background plane, textured, lit and fogged; the
   object, a square in its colour; a copy of the object's square to a texture, shown in the
   same frame as a small mirror in the top left corner; then the display copy. Every value a
   probe pixel reads follows from the constants in game.h and the game state. */
#include "gx/gx.h"
#include "main/game.h"
#include "main/title.h"
#include "os/os.h"

/* GX's numbers, as gx.h leaves them unnamed. */
enum { TEV_MODULATE = 0, TEV_REPLACE = 3, TEV_PASSCLR = 4 };
enum { ORDER_NONE = 0xFF, COLOR0A0 = 4, COLOR_NULL = 0xFF };
enum { SRC_REG = 0, SRC_VTX = 1, DF_CLAMP = 2, AF_NONE = 2, LIGHT0 = 1 };
enum { TG_MTX2x4 = 1, TG_TEX0 = 4, IDENTITY = 60, PTIDENTITY = 125 };
enum { TF_I8 = 1, CLAMP = 0, NEAR = 0 };
enum { FOG_NONE = 0, FOG_ORTHO_LIN = 10, PROJ_ORTHO = 1, CULL_NONE = 0, Z_LEQUAL = 3, BM_NONE = 0 };

static const Mtx identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
/* x 0..640 and y 0..480 (down) onto the screen; eye depth 0..100 onto 0..1. */
static const Mtx44 screen_projection = {{2.0f / GAME_SCREEN_WIDTH, 0, 0, -1},
                                        {0, -2.0f / GAME_SCREEN_HEIGHT, 0, 1},
                                        {0, 0, -1.0f / GAME_FAR, -GAME_FAR / GAME_FAR},
                                        {0, 0, 0, 1}};

/* 8 x 4 texels of I8 in one 32-byte tile, of which the 4 x 4 image uses the left half: the
   left two columns at full intensity, the right two at GAME_TEXEL_RIGHT. */
static u8 background_texels[32] __attribute__((aligned(32)));
static u8 mirror_texels[GAME_OBJECT_SIZE * GAME_OBJECT_SIZE * 4] __attribute__((aligned(32)));
static u8* frame_buffer;

void game_draw_init(void) {
  u32 row, column;
  for (row = 0; row < 4; ++row)
    for (column = 0; column < 8; ++column)
      background_texels[row * 8 + column] = column < 2 ? GAME_TEXEL_LEFT : GAME_TEXEL_RIGHT;
  frame_buffer = (u8*)OSAllocFromArenaLo(GAME_SCREEN_WIDTH * GAME_SCREEN_HEIGHT * 2, 32);
  GXSetProjection(screen_projection, PROJ_ORTHO);
  GXLoadPosMtxImm(identity, 0);
  GXLoadNrmMtxImm(identity, 0);
  GXSetCurrentMtx(0);
  GXSetViewport(0.0f, 0.0f, GAME_SCREEN_WIDTH, GAME_SCREEN_HEIGHT, 0.0f, 1.0f);
  GXSetScissor(0, 0, GAME_SCREEN_WIDTH, GAME_SCREEN_HEIGHT);
  GXSetCullMode(CULL_NONE);
  GXSetBlendMode(BM_NONE, 1, 0, 0);
  GXSetZMode(TRUE, Z_LEQUAL, TRUE);
  GXSetColorUpdate(TRUE);
  GXSetAlphaUpdate(TRUE);
  GXSetDither(FALSE);
  GXSetNumTevStages(1);
  /* Stage 0's colours as they are: the graphics program left it on a swap table of its own. */
  GXSetTevSwapMode(0, 0, 0);
  GXSetNumIndStages(0);
  GXSetNumTexGens(1);
  GXSetTexCoordGen2(0, TG_MTX2x4, TG_TEX0, IDENTITY, FALSE, PTIDENTITY);
  GXClearVtxDesc();
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
  GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
  GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
}

/* A rectangle facing the eye at depth z, its texture coordinates from 0 to 1. */
static void rectangle(f32 left, f32 top, f32 right, f32 bottom, f32 z, u32 rgba) {
  static const f32 corner_s[4] = {0, 1, 1, 0}, corner_t[4] = {0, 0, 1, 1};
  f32 x[4], y[4];
  int i;
  x[0] = x[3] = left, x[1] = x[2] = right;
  y[0] = y[1] = top, y[2] = y[3] = bottom;
  GXBegin(GX_QUADS, GX_VTXFMT2, 4);
  for (i = 0; i < 4; ++i) {
    GXPosition3f32(x[i], y[i], z);
    GXNormal3f32(0.0f, 0.0f, 1.0f);
    GXColor1u32(rgba);
    GXTexCoord2f32(corner_s[i], corner_t[i]);
  }
  GXEnd();
}

/* Textured, lit by one light straight in front (ambient plus diffuse) and fogged halfway. */
static void draw_background(void) {
  static const GXColor ambient = {GAME_AMBIENT, GAME_AMBIENT, GAME_AMBIENT, 255};
  static const GXColor material = {255, 255, 255, 255};
  static const GXColor light_colour = {GAME_LIGHT, GAME_LIGHT, GAME_LIGHT, 255};
  static const GXColor fog = {GAME_FOG_R, GAME_FOG_G, GAME_FOG_B, 255};
  GXTexObj texture;
  GXLightObj light;
  GXInitTexObj(&texture, background_texels, 4, 4, TF_I8, CLAMP, CLAMP, FALSE);
  GXInitTexObjLOD(&texture, NEAR, NEAR, 0.0f, 0.0f, 0.0f, FALSE, FALSE, 0);
  GXLoadTexObj(&texture, 0);
  GXInitLightPos(&light, GAME_SCREEN_WIDTH / 2, GAME_SCREEN_HEIGHT / 2, GAME_LIGHT_Z);
  GXInitLightColor(&light, light_colour);
  GXInitLightAttn(&light, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  GXLoadLightObjImm(&light, LIGHT0);
  GXSetNumChans(1);
  GXSetChanCtrl(COLOR0A0, TRUE, SRC_REG, SRC_REG, LIGHT0, DF_CLAMP, AF_NONE);
  GXSetChanAmbColor(COLOR0A0, ambient);
  GXSetChanMatColor(COLOR0A0, material);
  GXSetTevOrder(0, 0, 0, COLOR0A0);
  GXSetTevOp(0, TEV_MODULATE);
  GXSetFog(FOG_ORTHO_LIN, GAME_FOG_START, GAME_FOG_END, 0.0f, GAME_FAR, fog);
  rectangle(0, 0, GAME_SCREEN_WIDTH, GAME_SCREEN_HEIGHT, -GAME_BACKGROUND_DEPTH, 0xFFFFFFFFu);
}

/* The object in its colour, as the vertices carry it: no light, texture or fog. */
static void draw_object(const GameState* s) {
  static const GXColor black = {0, 0, 0, 255};
  GXSetChanCtrl(COLOR0A0, FALSE, SRC_REG, SRC_VTX, 0, DF_CLAMP, AF_NONE);
  GXSetTevOrder(0, ORDER_NONE, ORDER_NONE, COLOR0A0);
  GXSetTevOp(0, TEV_PASSCLR);
  GXSetFog(FOG_NONE, 0.0f, 0.0f, 0.0f, 0.0f, black);
  rectangle((f32)(s->x - GAME_OBJECT_HALF), (f32)(s->y - GAME_OBJECT_HALF), (f32)(s->x + GAME_OBJECT_HALF),
            (f32)(s->y + GAME_OBJECT_HALF), -GAME_OBJECT_DEPTH, game_colour(s->colour));
}

/* The object's square, copied out of the picture drawn so far, drawn again as the mirror. */
static void draw_mirror(const GameState* s) {
  title_copy_to_texture((u16)(s->x - GAME_OBJECT_HALF), (u16)(s->y - GAME_OBJECT_HALF), GAME_OBJECT_SIZE, mirror_texels, 0);
  GXSetTevOrder(0, 0, 0, COLOR_NULL);
  GXSetTevOp(0, TEV_REPLACE);
  rectangle(GAME_MIRROR_LEFT, GAME_MIRROR_TOP, GAME_MIRROR_LEFT + GAME_OBJECT_SIZE, GAME_MIRROR_TOP + GAME_OBJECT_SIZE,
            -GAME_MIRROR_DEPTH, 0xFFFFFFFFu);
}

void game_draw_frame(const GameState* s) {
  static const GXColor clear = {GAME_CLEAR_R, GAME_CLEAR_G, GAME_CLEAR_B, 255};
  draw_background();
  draw_object(s);
  draw_mirror(s);
  GXSetCopyClear(clear, 0xFFFFFF);
  GXSetDispCopySrc(0, 0, GAME_SCREEN_WIDTH, GAME_SCREEN_HEIGHT);
  GXSetDispCopyDst(GAME_SCREEN_WIDTH, GAME_SCREEN_HEIGHT);
  GXSetDispCopyYScale(1.0f);
  GXCopyDisp(frame_buffer, TRUE);
  GXDrawDone();
}
