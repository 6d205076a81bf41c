// ALSA's library writes its errors straight to stderr, as "ALSA lib pcm.c:2666:
// (snd_pcm_open_noupdate) Unknown PCM default": on a machine without a sound card, eight raw
// lines while SDL's ALSA driver looks for a device, around the one line that says the game
// plays silent. Routed here into the audio log as audio warnings ("ALSA: ..."), said only when
// ZARN_TRACE asks for those, beside SDL's own reason.
// libasound is looked up at run time: SDL may load it itself or not at all, and the program
// links nothing of it, so a machine without ALSA starts all the same (and has no messages).
#pragma once

namespace zarn::audio {

// Once per process, before SDL's audio starts; later calls return at once. Nothing when
// libasound cannot be loaded. The library stays loaded, so that the handler outlives every
// load and unload of it by SDL. ALSA calls the handler on the thread that failed, SDL's audio
// thread included: the audio log takes lines from any thread.
void route_alsa_messages();

}  // namespace zarn::audio
