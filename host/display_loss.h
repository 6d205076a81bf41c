// The end of the process when its connection to the X display breaks (the X server ended, or
// closed the connection). Xlib gives such a connection up for good: SDL would wait on it for ever
// and Xlib itself ends the process with exit() from inside whichever thread met the break, while
// the others run on into the destructors. Nothing can be shown or shut down on the display any
// more, so the process ends where the break is met, at once: one line in the log, the output
// flushed, then _exit without destructors, crash report or final report. The saves need
// nothing: each card write is a safe write (temporary file flushed to disk, then renamed over the
// old one) done before the call returns, so every save file on disk is whole, the old or the new.
// Exit code 1 before the game loop (the start-up did not complete), 2 from its start on (the
// game stopped for a reason other than a request or a limit).
#pragma once

namespace zarn::platform {

// Main thread, before the window opens: the platform layer ends the process this way.
void watch_for_display_loss();
// Main thread: the game loop starts now.
void display_loss_ends_the_game();

}  // namespace zarn::platform
