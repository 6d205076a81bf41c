// SIGINT, SIGTERM and SIGHUP (the terminal closed) as requests to stop the game. Once
// installed, each is only noted, for the rest of the process: the host reads the note between
// video fields and stops the game loop as a closed window does (the setup menu and a wait for a
// FIFO's reader look at it too), so that the game's files are saved and the final report
// written. The runtime main installs them before any start-up work: one that comes while the
// game starts is acted on at the first of those looks. One that comes while the process is
// already ending (the final report written, the window gone) lets the exit finish as begun,
// with its own exit code, instead of ending the process. A SIGHUP that the launch ignores
// (nohup) stays ignored. SIGQUIT keeps its default action, the core dump of a developer's quit:
// it ends even a game whose loop never comes back to a video field, which a stop request would
// wait for.
// The handler only stores the signal's number; any thread.
#pragma once

namespace zarn::sys {

// Installs the handler for the three signals in place of what was there (SIGHUP only where it
// is not ignored). Installed before SDL starts, it stays: SDL takes only signals left at their
// default action (it would make SIGINT or SIGTERM a window close, and put the default action
// back when it shuts down). Again is harmless. False when the system refused one.
bool install_stop_signals();
// The first stop signal that came (SIGINT, SIGTERM or SIGHUP), 0 while none has.
int stop_signal_received();
// "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other number.
const char* stop_signal_name(int signal);

}  // namespace zarn::sys
