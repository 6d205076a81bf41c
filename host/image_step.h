// The per-image step: the bridge calls on_display_copy at every display copy of the game. With a
// renderer frame open it hands the frame's GX work to the renderer, waits for its pipelines (by
// the pipelines mode), queues the display-copy filter, requests the captures due at this image,
// presents the frame and counts the image (present_step.h) and writes the finished captures;
// without one it counts an image without a frame. Either way the copy's size then becomes the
// game's EFB size, the crash test due at this display copy runs, the window's events are pumped,
// the watchdog's heartbeat rises and the next frame opens. on_efb_texture_copy makes the draws an
// EFB-to-texture copy reads exist before the copy (sync mode). Main thread, inside the bridge's
// parse of the GX stream.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/gx/fifo_bridge.h"

namespace zarn::platform {

struct Host;

// The bridge's callbacks (user value: the host).
void on_display_copy(void* host, const gx::DisplayCopy* copy);
void on_efb_texture_copy(void* host, uint32_t efb_format, uint32_t copy_flags);

// A title that makes no display copy for this many VI fields (a loading screen, a title that never
// copies) has its renderer frame ended here all the same: the frame's GX work, the renderer FIFO
// and the bridge's held blocks and the window's event queue would otherwise grow without bound.
constexpr uint32_t kFieldsPerFrameWithoutCopy = 30;

// Called by the per-field step with a frame open that has spanned kFieldsPerFrameWithoutCopy
// fields: hands the frame's GX work to the renderer and ends the frame (the window shows the EFB
// as drawn so far; no image is counted), pumps the window's events and opens the next frame, so
// the next display copy is presented as usual.
void end_frame_without_copy(Host& host);

// Asks the renderer for a PNG of the current EFB in the capture folder; false when refused (no
// open pass, an unsupported format: logged by the capture side).
bool request_capture(Host& host, const std::string& file_name);

// The end of every per-image step: the crash test due at display copy number `images` (the image
// number wherever frames open), the heartbeat.
void end_of_image(Host& host, uint64_t images);

}  // namespace zarn::platform
