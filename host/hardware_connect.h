// Hardware connect: joins the runtime, whose natives are registered but whose game has not run
// a block yet, to the host. It builds the host object, reads the host's settings, wires the PAD
// hooks, starts the pacing, resolves the data folder, opens the window through the window
// start-up (which may run the setup menu), installs the hooks through which the game loop
// reaches the host and, last, anchors the pacing to the game's start; `disconnect_hardware`
// removes the hooks again at the end of the game. Both run once, on the main thread, around
// the game loop.
#pragma once
#include <string>

#include "host/host.h"
#include "host/window_start.h"

struct CpuContext;

namespace zarn::platform {

// Never null: when the setup menu's window is closed the process ends with exit code 0. The
// exit priority helper of `exit` starts here.
Host* connect_hardware(CpuContext* ctx, const char* display_name, const char* game_id, const char* disc_root,
                       ExitSequence* exit);
// Everything from the end of the game loop to the freed host object, in the exit order: the
// end-of-loop mark, the hand-over wait, the last frame, "FINAL REPORT", the host-wait, audio
// and shutdown lines; nothing for null.
void disconnect_hardware(Host* host);

// The pieces of the connect, in its order (tests run them on their own):
// ZARN_CAPTURE to ZARN_REPORT into the host, the input scripts parsed and logged.
void read_host_settings(Host* host);
// The window settings of the title, ZARN_RENDER_SCALE, ZARN_WINDOW with ZARN_NO_FOCUS,
// ZARN_VIEWPORT and ZARN_SETUP_MENU (on unless the launch is automated or the window mode is not
// normal); the data folder is filled by `resolve_data_folder`.
WindowSettings read_window_settings(const char* display_name, const char* game_id);
// ZARN_DATA_DIR, else zarn-data beside the executable when writable, else in the user folder.
std::string resolve_data_folder();
// The disconnect's hooks step, after the audio line: the HLE dispatch callback that the
// ZARN_WATCH filter replaced is put back, then the PAD hooks, the VI field hook, the DSP
// emulation (device operations and core), the GX stream's sink and the hardware-register
// handlers are removed, in this order, so that no runtime path reaches the host object
// afterwards.
void clear_runtime_hooks(Host* host);

}  // namespace zarn::platform
