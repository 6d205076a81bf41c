/* What the title's main program offers its REL modules (they import these from module 0). */
#ifndef TITLE_TITLE_H
#define TITLE_TITLE_H
#include "types.h"

typedef u32 (*TitleModuleFunction)(u32 argument);

/* Called by a module's prolog: hands the title the function it is to call. */
void title_module_ready(const char* name, TitleModuleFunction function);

/* The thread program (threads.c): threads, a message queue and a periodic alarm; returns when
   they are done. Needs the caller to be the default thread (__OSThreadInit). */
void title_threads(void);

/* The controller program (pad.c): reads the ports for `fields` video fields and prints port
   0's status whenever it changes. */
void title_pad(u32 fields);

/* The audio program (audio.c): a tone and an ADPCM sample through AX for a few frames; AX is
   left running for the game. */
void title_audio(void);

/* Starts the audio program's tone on a voice (after title_audio). */
struct AXVPB;
void title_start_tone(struct AXVPB* voice);

/* The game (game.c): the stick moves an object, A changes its colour, START or a frame count
   ends it; its state is loaded from and saved to the memory card in slot A, which the caller
   has mounted. Stops AX at its end. */
void title_game(void);

/* The graphics program (gx.c): GX set up, geometry drawn, draw done waited for. */
void title_gx(void);

/* A square of the EFB, `size` pixels from (left, top), copied to `texels` as RGBA8 and loaded as
   texture map `map` (clamped, nearest), to draw what the frame holds so far again (gx.c). */
void title_copy_to_texture(u16 left, u16 top, u16 size, void* texels, u32 map);

#endif
