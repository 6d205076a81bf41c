/* The title's game: an object on the screen that port 0's main stick moves and whose colour
   the A button changes, drawn every frame (game_draw.c), with the title's tone as its voice.
   The state (where the object is, its colour, how many runs played) is loaded from the memory
   card at the start and saved at the end, so a run continues where the previous one stopped.
   The game ends when START is pressed or after GAME_FRAMES frames of one video field each.
   Each step is printed through OSReport. */
#include "ax/ax.h"
#include "card/card.h"
#include "main/game.h"
#include "main/title.h"
#include "os/os.h"
#include "pad/pad.h"
#include "vi/vi.h"

#define GAME_FILE "ztte_game"
#define GAME_MAGIC 0x5A544753u /* "ZTGS" */

/* The save file's words, big-endian as the console writes them. */
enum { WORD_MAGIC, WORD_RUN, WORD_X, WORD_Y, WORD_COLOUR, WORD_COUNT };

static u8 game_file[8192] __attribute__((aligned(32))); /* one card block */

static u32 get_word(u32 index) {
  const u8* p = game_file + 4 * index;
  return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static void put_word(u32 index, u32 value) {
  u8* p = game_file + 4 * index;
  p[0] = (u8)(value >> 24);
  p[1] = (u8)(value >> 16);
  p[2] = (u8)(value >> 8);
  p[3] = (u8)value;
}

u32 game_colour(u32 index) {
  static const u32 palette[GAME_COLOURS] = {GAME_COLOUR_0, GAME_COLOUR_1, GAME_COLOUR_2, GAME_COLOUR_3};
  return palette[index % GAME_COLOURS];
}

static s32 clamp(s32 value, s32 low, s32 high) { return value < low ? low : value > high ? high : value; }

/* What is loaded is checked like any file from outside: a bad value starts afresh. */
static BOOL valid_state(const GameState* s) {
  return s->x >= GAME_OBJECT_HALF && s->x <= GAME_SCREEN_WIDTH - GAME_OBJECT_HALF && s->y >= GAME_OBJECT_HALF &&
         s->y <= GAME_SCREEN_HEIGHT - GAME_OBJECT_HALF && s->colour < GAME_COLOURS;
}

static void fresh_state(GameState* s) {
  s->run = 0;
  s->x = GAME_START_X;
  s->y = GAME_START_Y;
  s->colour = 0;
}

/* Opens or creates the game's file on the mounted card; FALSE (after a line) when there is no
   usable card or file, and the game then plays without saving. */
static BOOL open_game_file(CARDFileInfo* file, GameState* s) {
  s32 result = CARDOpen(0, GAME_FILE, file);
  fresh_state(s);
  if (result == CARD_RESULT_NOFILE) {
    result = CARDCreate(0, GAME_FILE, sizeof game_file, file);
    OSReport("game: no saved state, starting at %d,%d in colour %u (create %d)\n", s->x, s->y, s->colour, result);
  } else if (result == CARD_RESULT_READY) {
    GameState loaded;
    result = CARDRead(file, game_file, sizeof game_file, 0);
    loaded.run = get_word(WORD_RUN);
    loaded.x = (s32)get_word(WORD_X);
    loaded.y = (s32)get_word(WORD_Y);
    loaded.colour = get_word(WORD_COLOUR);
    if (result == CARD_RESULT_READY && get_word(WORD_MAGIC) == GAME_MAGIC && valid_state(&loaded)) {
      *s = loaded;
      OSReport("game: loaded the state of run %u: object at %d,%d in colour %u\n", s->run, s->x, s->y, s->colour);
    } else {
      OSReport("game: the saved state is unreadable (read %d): starting afresh\n", result);
    }
  }
  if (result != CARD_RESULT_READY) {
    OSReport("game: no usable save file (%d): playing without a save\n", result);
    return FALSE;
  }
  return TRUE;
}

static void save_game(CARDFileInfo* file, const GameState* s) {
  u32 i;
  for (i = 0; i < sizeof game_file; ++i) game_file[i] = 0;
  put_word(WORD_MAGIC, GAME_MAGIC);
  put_word(WORD_RUN, s->run);
  put_word(WORD_X, (u32)s->x);
  put_word(WORD_Y, (u32)s->y);
  put_word(WORD_COLOUR, s->colour);
  OSReport("game: state of run %u saved: %d\n", s->run, CARDWrite(file, game_file, sizeof game_file, 0));
  CARDClose(file);
}

/* One frame of play from port 0's status; TRUE when START ends the game. */
static BOOL play_frame(GameState* s, const PADStatus* pad, u16* held, u32 frame) {
  u16 buttons = pad->err == PAD_ERR_NONE ? pad->button : 0;
  u16 pressed = (u16)(buttons & ~*held);
  *held = buttons;
  if (pad->err == PAD_ERR_NONE) {
    s->x = clamp(s->x + pad->stickX / GAME_STICK_PER_PIXEL, GAME_OBJECT_HALF, GAME_SCREEN_WIDTH - GAME_OBJECT_HALF);
    s->y = clamp(s->y - pad->stickY / GAME_STICK_PER_PIXEL, GAME_OBJECT_HALF, GAME_SCREEN_HEIGHT - GAME_OBJECT_HALF);
  }
  if (pressed & PAD_BUTTON_A) {
    s->colour = (s->colour + 1) % GAME_COLOURS;
    OSReport("game: frame %u: A, colour %u, object at %d,%d\n", frame, s->colour, s->x, s->y);
  }
  return (pressed & PAD_BUTTON_START) != 0;
}

void title_game(void) {
  GameState state;
  CARDFileInfo file;
  PADStatus pads[PAD_MAX_CONTROLLERS];
  u16 held = 0;
  u32 frame;
  BOOL saving = open_game_file(&file, &state), ended = FALSE;
  AXVPB* voice = AXAcquireVoice();
  if (voice) title_start_tone(voice);
  state.run = state.run + 1;
  game_draw_init();
  for (frame = 1; frame <= GAME_FRAMES && !ended; ++frame) {
    VIWaitForRetrace();
    PADRead(pads);
    ended = play_frame(&state, &pads[0], &held, frame);
    game_draw_frame(&state);
  }
  if (voice) AXFreeVoice(voice);
  AXQuit();
  if (ended)
    OSReport("game: START at frame %u: object at %d,%d in colour %u\n", frame - 1, state.x, state.y, state.colour);
  else
    OSReport("game: %u frames played: object at %d,%d in colour %u\n", GAME_FRAMES, state.x, state.y, state.colour);
  if (saving) save_game(&file, &state);
}
