// Console capture, in its Linux meaning. A program started from a desktop launcher may have no
// usable standard output and error at all (both descriptors closed), yet the runtime writes its
// log, banner and reports from the first instruction on. In that case both are pointed at a
// pipe whose reader thread keeps the first 1 MiB. Once the host knows whether the player wants
// the console (command line, setup menu), `open_console` sends both streams to the terminal the
// process belongs to (/dev/tty) and writes what was kept there, or to /dev/null, dropping it;
// Linux has no console window to open, so "open a new one" finds the terminal or nothing. At
// process exit the same decision is made if it was not made before. When either stream is
// usable at start nothing here touches them.
// Main thread, except the reader thread, which shares only the kept output (under a mutex).
#pragma once
#include <cstddef>
#include <string>

namespace zarn::platform {

inline constexpr size_t kConsoleKeptBytes = 1048576;

enum ConsoleMode : int {
  kConsoleNone = 0,      // streams to the null device, kept output dropped
  kConsoleOpen = 1,      // the terminal, or a new console where the system has one to open
  kConsoleAttach = 2,    // the terminal only
};

// First thing in the runtime main; later calls do nothing.
void console_capture_start();
// Ends the capture (waits for the reader, at most about 2 s) and hands over what was kept.
void console_capture_stop(std::string* kept, size_t* dropped);
// The console decision; only the first call after a capture does anything.
void open_console(int mode);
// Registered with atexit by the capture: the decision from the console request when none was made.
void console_close_at_exit();

// -1 not given, 0 --no-console, 1 --console.
void set_console_request(int value);
int console_request();

// Whether the capture is running (tests).
bool console_capture_active();

}  // namespace zarn::platform
