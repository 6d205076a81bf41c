/*
 * Runs the per-image cycle of the renderer: pump the window's events, open a frame, later end it,
 * count the image and log its timings. host.frame_open links the steps, since begin_frame records
 * whether the renderer gave a frame and present_image works only if it did. A window close and the
 * stop image both go through request_host_stop.
 */
#include "host/present_step.h"

#include <cstdarg>

#include "host/host.h"
#include "host/timing_log.h"
#include "host/window_start.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

using ll = long long;

double emulated(const Host& host) { return zarn::host::emulated_seconds(host.context); }

}  // namespace

void request_host_stop(Host& host, const char* format, ...) {
  if (host.host_stop_requested) return;
  host.host_stop_requested = true;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  zarn_log(LogKind::platform, "%s", line);
  zarn_cpu_request_stop(host.context);
}

void begin_frame(Host& host) {
  const int64_t t = host.timing_log ? timing_host_us() : 0;
  host.frame_open = renderer_begin_frame();
  host.fields_in_frame = 0;
  // The GX bridge forwards the stream only while a frame is open; coming back on, it re-sends
  // the whole state the renderer may have lost.
  host.bridge.set_forwarding(host.frame_open);
  if (host.timing_log)
    std::fprintf(host.timing_log, "B,%lld,%lld,%lld,%d\n", ll(t), ll(timing_us(emulated(host))),
                 ll(timing_host_us() - t), host.frame_open ? 1 : 0);
}

void open_next_frame(Host& host) {
  // A close request does not return early: the stop is only asked of the run loop, so the next
  // frame is still opened.
  if (!pump_host_events()) request_host_stop(host, kWindowClosed);
  begin_frame(host);
}

void present_image(Host& host, const ImageTimes& times) {
  if (host.frame_open) {
    renderer_end_frame();
    host.frame_open = false;
    const uint64_t images = ++host.pad.image_count;
    zarn_diag_event(DiagEventKind::frame_presented, images, host.pad.vi_fields);
    if (host.timing_log) {
      // Taken after renderer_end_frame, so the last duration covers ending the frame.
      const int64_t t4 = timing_host_us();
      std::fprintf(host.timing_log, "P,%lld,%lld,%lld,%lld,%lld,%lld,%llu\n", ll(times.flush),
                   ll(timing_us(emulated(host))), ll(times.flushed - times.flush), ll(times.waited - times.flushed),
                   ll(times.captured - times.waited), ll(t4 - times.captured), (unsigned long long)images);
    }
    // With stop_image 3 the request comes at image 3; further images ask again, but
    // host_stop_requested silences them. 0 means no stop image.
    if (host.stop_image && images >= host.stop_image)
      request_host_stop(host, "frame %llu presented (ZARN_STOP_FRAME=%llu): stop requested",
                        (unsigned long long)images, (unsigned long long)host.stop_image);
  }
}

}  // namespace zarn::platform
