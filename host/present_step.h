// Opening a renderer frame (with the bridge's forwarding following it) and presenting one: the
// frame ended, the image counted (the one count of images that reached the window, which
// scripted input and the reports read), its timing line and the stop at ZARN_STOP_FRAME. Main
// thread, inside the game loop.
#pragma once
#include <cstdint>

namespace zarn::platform {

struct Host;

// Host microseconds of the per-image step before this part (0 without a timing log): before
// the bridge flush, after it, after the pipeline wait, after the filter pass and captures.
struct ImageTimes {
  int64_t flush = 0, flushed = 0, waited = 0, captured = 0;
};

// The stop line of a window close.
inline constexpr const char* kWindowClosed = "window closed: stop requested";

// Opens a renderer frame and sets the bridge's forwarding to whether one opened. B line.
void begin_frame(Host& host);
// Pumps the window's events (a close request stops the game) and opens the next frame.
void open_next_frame(Host& host);
// With a frame open: ends and presents it, counts the image, writes the P line and checks the
// stop image. Nothing without one.
void present_image(Host& host, const ImageTimes& times);
// Asks the run loop to stop once, with the log line `format`; later requests say nothing.
void request_host_stop(Host& host, const char* format, ...);

}  // namespace zarn::platform
