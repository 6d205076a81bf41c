// The per-field step: the VI retrace hook the host installs, called once per emulated video
// field with the host as its user value. It paces emulated time against host time, writes the
// F line of the timing log, keeps the emulated time and field count that scripted input and
// captures read, keeps the window responsive between images (a close stops the game within
// one field, and while the game makes no display copy its window is still pumped here), retries
// opening a renderer frame while none is open, stops at ZARN_STOP_AT and writes the periodic
// report. Images are ended only by the per-image step (image_step.h), which also ends a frame
// that has spanned kFieldsPerFrameWithoutCopy fields without a display copy. Main thread
// (inside the game loop).
#pragma once
#include <cstdint>

namespace zarn::platform {

void on_vi_field(void* host, uint64_t field, bool odd);

}  // namespace zarn::platform
