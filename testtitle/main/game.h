/* The game's state and the constants of its picture (game.c plays, game_draw.c draws). A test
   that probes the picture derives its expected pixels from these values. */
#ifndef TITLE_GAME_H
#define TITLE_GAME_H
#include "types.h"

typedef struct GameState {
  u32 run; /* the run that saved it; while playing, this run's number */
  s32 x, y; /* the object's centre in EFB pixels */
  u32 colour; /* index into the palette */
} GameState;

#define GAME_SCREEN_WIDTH 640
#define GAME_SCREEN_HEIGHT 480
#define GAME_OBJECT_SIZE 64 /* the object is a square, wholly on the screen */
#define GAME_OBJECT_HALF (GAME_OBJECT_SIZE / 2)
#define GAME_COLOURS 4
#define GAME_FRAMES 90 /* the game ends after this many frames, one video field each */
/* A fresh game starts with the object here. Each frame the main stick moves it by its
   deflection over this (C division, so a full 127 is 3 pixels; up is -y on the screen). */
#define GAME_START_X (GAME_SCREEN_WIDTH / 2)
#define GAME_START_Y (GAME_SCREEN_HEIGHT / 2)
#define GAME_STICK_PER_PIXEL 32

/* The palette, RGBA: red, green, blue, yellow. */
#define GAME_COLOUR_0 0xFF0000FFu
#define GAME_COLOUR_1 0x00FF00FFu
#define GAME_COLOUR_2 0x0000FFFFu
#define GAME_COLOUR_3 0xFFFF00FFu

/* Eye depths (the eye looks down -z, the projection is orthographic over 0 to GAME_FAR). */
#define GAME_FAR 100.0f
#define GAME_BACKGROUND_DEPTH 10.0f
#define GAME_OBJECT_DEPTH 5.0f
#define GAME_MIRROR_DEPTH 2.0f

/* The background: a 4 x 4 I8 texture over the whole screen, the left half of its columns at
   GAME_TEXEL_LEFT and the right half at GAME_TEXEL_RIGHT; lit by ambient GAME_AMBIENT plus one
   white light of GAME_LIGHT far in front of it (N.L = 1); linear fog from GAME_FOG_START to
   GAME_FOG_END in eye depth, which puts the plane halfway into the fog colour. */
#define GAME_TEXEL_LEFT 255
#define GAME_TEXEL_RIGHT 128
#define GAME_AMBIENT 64
#define GAME_LIGHT 128
#define GAME_LIGHT_Z 100000.0f
#define GAME_FOG_START 0.0f
#define GAME_FOG_END 20.0f
#define GAME_FOG_R 0
#define GAME_FOG_G 128
#define GAME_FOG_B 255

/* The mirror: the object's square copied out of the frame to a texture and drawn again here. */
#define GAME_MIRROR_LEFT 16
#define GAME_MIRROR_TOP 16

/* The colour the display copy clears the EFB to for the next frame. */
#define GAME_CLEAR_R 0
#define GAME_CLEAR_G 0
#define GAME_CLEAR_B 0

/* Sets GX up for the game's frames (after the graphics program's GXInit). */
void game_draw_init(void);
/* Draws one frame of the state and ends it with the display copy. */
void game_draw_frame(const GameState* state);
u32 game_colour(u32 index);

#endif
