// SIGINT and SIGTERM as requests to stop the game. Once installed, either signal is only noted,
// for the rest of the process: the host reads the note between video fields and stops the game
// loop as a closed window does (the setup menu and a wait for a FIFO's reader look at it too),
// and one that comes while the process is already ending (the final report written, the window
// gone) lets the exit finish as begun, with its own exit code, instead of ending the process.
// The handler only stores the signal's number; any thread.
#pragma once

namespace zarn::sys {

// Installs the handler for both signals in place of what was there. Installed before SDL
// starts, it stays: SDL takes only signals left at their default action (it would make either
// a window close, and put the default action back when it shuts down). Again is harmless.
// False when the system refused one.
bool install_stop_signals();
// The first stop signal that came (SIGINT or SIGTERM), 0 while none has.
int stop_signal_received();
// "SIGINT" or "SIGTERM"; "signal" for any other number.
const char* stop_signal_name(int signal);

}  // namespace zarn::sys
