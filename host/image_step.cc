#include "host/image_step.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/capture_schedule.h"
#include "host/crash/crash_tests.h"
#include "host/host.h"
#include "host/present_step.h"
#include "host/progress.h"
#include "host/timing_log.h"
#include "host/window_start.h"
#include "platform/worker/render_worker.h"
#include "portable/printable_text.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

using ull = unsigned long long;

// Frameless images in a row are reported at the first and then at every this many.
constexpr uint64_t kFramelessReportPeriod = 64;

// The render worker's fault of the "render" crash test; without a running worker the test
// faults on a thread of its own.
void post_to_render(void (*task)()) { corvane::gfx::render_worker::post(task); }

bool same_except_address(const gx::DisplayCopy& a, const gx::DisplayCopy& b) {
  return a.source_x == b.source_x && a.source_y == b.source_y && a.width == b.width && a.height == b.height &&
         a.stride == b.stride && a.y_scale == b.y_scale && a.clear == b.clear && a.y_scaled == b.y_scaled &&
         a.gamma == b.gamma && a.clamp == b.clamp && a.frame_to_field == b.frame_to_field && a.filter0 == b.filter0 &&
         a.filter1 == b.filter1 && a.efb_format == b.efb_format;
}

// Logged at the first copy and whenever the copy changes in more than its XFB address (double
// buffering alternates that alone). The first copy is the host's own flag, not the image count:
// copies made while no frame is open are not counted as images, and each said the line again.
void log_copy_parameters(Host& h, const gx::DisplayCopy& c) {
  if (h.copy_said && same_except_address(c, h.last_copy)) {
    h.last_copy = c;
    return;
  }
  h.copy_said = true;
  h.last_copy = c;
  zarn_log(LogKind::platform,
           "display copy (frame %llu): source (%u,%u) %ux%u, XFB 0x%08X stride %u, Y scale %s (BP4E=%03X), clear %d, "
           "gamma %u, clamp %u, frame-to-field %u, filter %06X/%06X, EFB format %u",
           ull(h.pad.image_count + 1), unsigned(c.source_x), unsigned(c.source_y), unsigned(c.width),
           unsigned(c.height), c.xfb_address, c.stride, c.y_scaled ? "yes" : "no", c.y_scale & 0x1FF, int(c.clear),
           unsigned(c.gamma), unsigned(c.clamp), unsigned(c.frame_to_field), c.filter0 & 0xFFFFFF,
           c.filter1 & 0xFFFFFF, c.efb_format);
}

void count_frameless_image(Host& h) {
  ++h.images_without_frame;
  const bool first = h.frameless_run == 0;
  ++h.frameless_run;
  if (first || h.frameless_run % kFramelessReportPeriod == 0)
    zarn_diag_event(DiagEventKind::frame_skipped, h.images_without_frame, h.frameless_run);
}

void end_pipelines(Host& h) {
  if (h.pipelines_mode != kPipelinesAsync) {
    gx::flush_and_wait_pipelines(h.bridge, h.context, h.pipeline_wait, h.pad.image_count, false);
    return;
  }
  const uint32_t queued = gx::queued_pipelines();
  if (queued == 0) return;
  ++h.pipeline_notes_images;
  if (zarn_trace_on(LogKind::platform))
    zarn_log(LogKind::platform, "pipelines: %u still compiling at the end of image %llu: draws may be skipped", queued,
             ull(h.pad.image_count + 1));
}

void queue_copy_filter(Host& h, const gx::DisplayCopy& c) {
  if (!h.xfb_filter || !c.clear) return;
  if (h.copy_filter.queue(gx::fold_copy_filter(gx::display_copy_filter(c), h.fold_filter_taps))) ++h.filter_passes;
}

int64_t stamp(const Host& h) { return h.timing_log ? timing_host_us() : 0; }

}  // namespace

bool request_capture(Host& host, const std::string& file_name) {
  const std::string path = (std::filesystem::path(host.capture_folder) / file_name).string();
  if (!host.captures.request(path)) return false;
  zarn_log(LogKind::platform, "capture requested (frame %llu, VI field %llu): %s", ull(host.pad.image_count + 1),
           ull(host.pad.vi_fields), printable_text(path).c_str());
  return true;
}

void on_display_copy(void* user, const gx::DisplayCopy* copy) {
  Host& h = *static_cast<Host*>(user);
  log_copy_parameters(h, *copy);
  if (!h.frame_open) {
    count_frameless_image(h);
  } else {
    ImageTimes times;
    times.flush = stamp(h);
    h.bridge.flush_frame();
    times.flushed = stamp(h);
    end_pipelines(h);
    times.waited = stamp(h);
    const double seconds = zarn::host::emulated_seconds(h.context);
    queue_copy_filter(h, *copy);
    for (const std::string& name : due_capture_names(h, seconds, h.pad.image_count + 1, h.pad.vi_fields))
      request_capture(h, name);
    times.captured = stamp(h);
    present_image(h, times);
    h.frameless_run = 0;
    h.captures_written += h.captures.write_finished();
  }
  // The copy's size takes effect for the next frame: the captures and the presentation of this
  // one map the render target the frame was drawn into.
  h.efb_size.update(copy->width, copy->height, h.efb_lines);
  // The crash test counts display copies, so it runs where no frame opens (a headless run) too.
  end_of_image(h, h.pad.image_count + h.images_without_frame);
  open_next_frame(h);
}

void end_frame_without_copy(Host& h) {
  if (h.frame_open) {
    h.bridge.flush_frame();
    renderer_end_frame();
    h.frame_open = false;
    ++h.frames_without_copy;
  }
  open_next_frame(h);
}

void on_efb_texture_copy(void* user, uint32_t, uint32_t) {
  Host& h = *static_cast<Host*>(user);
  if (h.pipelines_mode == kPipelinesSync) {
    gx::flush_and_wait_pipelines(h.bridge, h.context, h.pipeline_wait, h.pad.image_count, true);
    return;
  }
  if (!h.pipelines_probe) return;
  h.bridge.flush_frame();
  const uint32_t queued = gx::queued_pipelines();
  if (queued == 0) return;
  ++h.pipeline_notes_copies;
  zarn_log(LogKind::platform,
           "pipelines: %u still compiling at an EFB -> texture copy (image %llu): draws of the pass may be skipped",
           queued, ull(h.pad.image_count + 1));
}

void end_of_image(Host& host, uint64_t images) {
  if (host.crash_test_frame != 0 && images >= host.crash_test_frame) {
    const std::string kind = host.crash_test_kind;
    host.crash_test_frame = 0;  // the kinds that return (the hangs) run once
    run_crash_test(kind, images, corvane::gfx::render_worker::instance().running() ? post_to_render : nullptr);
  }
  heartbeat.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zarn::platform
