/* The constants of the graphics program's frame (gx.c), the title's first image: one frame that
   sets every family of GX state, each family shown by a tile of its own, so that a test probing
   the image derives every tile's colour from these values and the GX formulas. Colours are RGBA. */
#ifndef TITLE_GX_FRAME_H
#define TITLE_GX_FRAME_H

/* The eye at the origin looks down -z through a perspective projection of 60 degrees vertically
   and 4:3, near 1 and far 100, onto a viewport of the whole 640 x 480 screen (depth 0 to 1). */
#define FRAME_WIDTH 640
#define FRAME_HEIGHT 480
#define FRAME_PROJ_X 1.299038f /* 1 / (tan 30 degrees * 4 / 3) */
#define FRAME_PROJ_Y 1.732051f /* 1 / tan 30 degrees */
#define FRAME_NEAR 1.0f
#define FRAME_FAR 100.0f

/* The tiles: squares facing the eye at eye depth FRAME_TILE_DEPTH, their vertices drawn
   clockwise on the screen (the front face), in 5 columns and 3 rows FRAME_PITCH apart: the
   tile in column c and row r is centred on (c - 2, 1 - r) x FRAME_PITCH, FRAME_TILE_HALF from
   its centre to its edges. Each vertex carries the normal (0, 0, 1), the tile's colour and the
   texture coordinate of its corner, -1 to 1 like its position; the texture matrix maps that onto
   0 to 1, t downwards, so a texture stands upright in its tile. */
#define FRAME_TILE_DEPTH 4.0f
#define FRAME_COLUMNS 5
#define FRAME_PITCH 1.0f
#define FRAME_TILE_HALF 0.38f
enum FrameTile {
  FRAME_TILE_CONSTANT, /* TEV register 0, konst colour 0 and signed register 1: mix(C0, K0, 1/2) + C1 */
  FRAME_TILE_TEXTURE,  /* the quadrant texture, replaced */
  FRAME_TILE_PALETTE,  /* the colour-indexed texture through its palette */
  FRAME_TILE_SWAP,     /* the quadrant texture through the texture swap table 1 */
  FRAME_TILE_LIGHT,    /* the tile's colour lit by the ambient colour and light 0 */
  FRAME_TILE_FOG,      /* the tile's colour in perspective linear fog */
  FRAME_TILE_INDIRECT, /* the quadrant texture moved by the indirect offset */
  FRAME_TILE_COPY,     /* a copy of the constant tile's pixels to a texture, drawn again */
  FRAME_TILE_BLEND,    /* the tile's colour at half alpha blended over the backdrop */
  FRAME_TILE_DEPTH_TEST, /* the tile, then a tile of another colour behind it (hidden) */
  FRAME_TILE_COMPARE,  /* two stages, no blending: the colour doubled, alpha by a red compare that holds */
  FRAME_TILE_COMPARE_FAILS, /* the same with a red below the konst red: alpha 0, discarded */
  FRAME_TILE_CULLED,   /* its vertices anticlockwise with back faces culled: not drawn */
  FRAME_TILE_PILLAR_1, /* the first cylinder, seen along its axis */
  FRAME_TILE_PILLAR_2, /* the second cylinder */
  FRAME_TILES
};

/* The vertex colour of a tile whose stages read none: it tells the tiles' draws apart. */
#define FRAME_TAG(tile) (0x7F7F7F00u | (tile))

/* Behind every tile, a square over the whole screen in this colour, drawn first with the depth
   test passing always (it hides whatever the frame's first triangles left). */
#define FRAME_BACKDROP_DEPTH 50.0f
#define FRAME_BACKDROP_HALF 3.5f
#define FRAME_BACKDROP 0x14283CFFu

/* Every stage's alpha is tested: greater than this (AND always). */
#define FRAME_ALPHA_REF 16

/* The constant tile: register 0, konst colour 0 and register 1 (signed 10-bit values). */
#define FRAME_REG0 0xFF8040FFu
#define FRAME_KONST0 0x0A141E28u
#define FRAME_REG1_R (-100)
#define FRAME_REG1_G 50
#define FRAME_REG1_B 100
#define FRAME_REG1_A 400

/* The 4 x 4 RGBA8 quadrant texture (texture map 2, linear filters, S clamped and T repeated):
   each 2 x 2 quadrant in one colour. */
#define FRAME_TEXEL_TOP_LEFT 0xE62828FFu
#define FRAME_TEXEL_TOP_RIGHT 0x28C83CFFu
#define FRAME_TEXEL_BOTTOM_LEFT 0x3246DCFFu
#define FRAME_TEXEL_BOTTOM_RIGHT 0xF0DC1EFFu

/* The 4 x 4 C8 texture (texture map 1) holds these indices in its quadrants; the 16 entries of
   its RGB565 palette (TLUT 0) are these at those indices and 0 elsewhere. */
#define FRAME_INDEX_TOP_LEFT 3
#define FRAME_INDEX_TOP_RIGHT 7
#define FRAME_INDEX_BOTTOM_LEFT 12
#define FRAME_INDEX_BOTTOM_RIGHT 14
#define FRAME_RGB565_TOP_LEFT 0xE183u
#define FRAME_RGB565_TOP_RIGHT 0x2E49u
#define FRAME_RGB565_BOTTOM_LEFT 0x629Eu
#define FRAME_RGB565_BOTTOM_RIGHT 0xA7F0u

/* Swap table 1: the red, green and blue the stage reads are the texel's blue, red and green. */
#define FRAME_SWAP_R 2
#define FRAME_SWAP_G 0
#define FRAME_SWAP_B 1

/* The lit tile: material its colour, ambient FRAME_AMBIENT in every channel plus light 0 of
   FRAME_LIGHT_COLOUR, far along (0, 0.6, 0.8) so that N.L is 0.8 at every vertex (diffuse
   clamped, spot attenuation of 1: angle and distance coefficients 1, 0, 0). */
#define FRAME_LIT 0xC8DCFFFFu
#define FRAME_AMBIENT 40
#define FRAME_LIGHT_COLOUR 0xFFC864FFu
#define FRAME_LIGHT_X 0.0f
#define FRAME_LIGHT_Y 60000.0f
#define FRAME_LIGHT_Z 80000.0f

/* The fogged tile: perspective linear fog from FRAME_FOG_START to FRAME_FOG_END in eye depth,
   with the projection's near and far. */
#define FRAME_FOGGED 0xFF8040FFu
#define FRAME_FOG_START 2.0f
#define FRAME_FOG_END 6.0f
#define FRAME_FOG_COLOUR 0x204060FFu

/* The indirect tile: indirect stage 0 reads texture map 0 at coordinate 0 (the order GXInit
   leaves), a texture whose every texel has alpha FRAME_OFFSET_S and blue FRAME_OFFSET_T: 8-bit
   offsets biased by -128 in S and T, through indirect matrix 0 (sent in a display list of the
   title's own: FRAME_IND_SCALE on its diagonal, times 2 to the power FRAME_IND_EXPONENT), added
   in texels to the quadrant texture's lookup. */
#define FRAME_OFFSET_S 130
#define FRAME_OFFSET_T 126
#define FRAME_IND_SCALE 0.5f
#define FRAME_IND_EXPONENT 1

/* The copy tile: FRAME_COPY_SIZE square pixels from (FRAME_COPY_LEFT, FRAME_COPY_TOP), inside
   the constant tile, copied to an RGBA8 texture (map 3) and replaced onto the tile (alpha from
   register 0). */
#define FRAME_COPY_LEFT 80
#define FRAME_COPY_TOP 104
#define FRAME_COPY_SIZE 64

#define FRAME_BLENDED 0xFFFF0080u  /* source alpha blending, half alpha */
#define FRAME_DEPTH_NEAR 0x00A0FFFFu
#define FRAME_DEPTH_FAR 0xFF0000FFu
#define FRAME_DEPTH_BEHIND 6.0f     /* the hidden tile's eye depth, the same size on the screen */
#define FRAME_COMPARED 0x643C1EFFu /* doubled by the second stage */
#define FRAME_COMPARED_FAILS 0x05C8C8FFu
#define FRAME_CULLED 0xFF00FFFFu

/* The pillars: the SDK's cylinder of 8 edges (radius 1, z from -1 to 1) scaled by
   FRAME_PILLAR_RADIUS across and to FRAME_PILLAR_LENGTH along z, its near cap at eye depth
   FRAME_PILLAR_DEPTH, centred on the line of sight through its tile's centre; unlit, in the
   channel's material colour, culling off. */
#define FRAME_PILLAR_EDGES 8
#define FRAME_PILLAR_RADIUS 0.3f
#define FRAME_PILLAR_LENGTH 0.1f
#define FRAME_PILLAR_DEPTH 5.0f
#define FRAME_PILLAR_1 0x5AC878FFu
#define FRAME_PILLAR_2 0xC85AA0FFu

#endif
