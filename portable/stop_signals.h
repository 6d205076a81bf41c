// SIGINT and SIGTERM as requests to stop the game. Once installed, either signal is only noted,
// for the rest of the process: the host reads the note between video fields and stops the game
// loop as a closed window does, and one that comes while the process is already ending (the
// final report written, the window gone) lets the exit finish as begun, with its own exit code,
// instead of ending the process. The handler only stores the signal's number; any thread.
#pragma once

namespace zarn::sys {

// Installs the handler for both signals in place of what was there (SDL's, which would make
// either a window close and which SDL puts back to the default action when it shuts down).
// False when the system refused one.
bool install_stop_signals();
// The first stop signal that came (SIGINT or SIGTERM), 0 while none has.
int stop_signal_received();
// "SIGINT" or "SIGTERM"; "signal" for any other number.
const char* stop_signal_name(int signal);

}  // namespace zarn::sys
