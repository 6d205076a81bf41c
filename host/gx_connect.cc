/*
 * Ties the host's FIFO bridge to guest RAM and to the natives' GX stream, and takes that link
 * apart again at exit. Stream bytes arrive through a sink whose user value is the Host, go to the
 * bridge's consume, and come back to the host as display-copy and texture-copy callbacks. The Host
 * carries the state shared between setup and teardown: whether a frame is open, and whether the
 * installed sink is the bridge's own.
 */
#include "host/gx_connect.h"

#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/image_step.h"
#include "host/settings.h"
#include "host/window_start.h"
#include "portable/printable_text.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

// At exit, captures still on their way get this long to finish.
constexpr double kCaptureExitWait = 5.0;

}  // namespace

void connect_gx(Host& host) {
  CpuContext* ctx = host.context;
  gx::FifoBridge& bridge = host.bridge;
  // The bridge reads at most the console's 24 MiB of main memory.
  bridge.bind_ram(ctx->state.ram_base, zarn::cpu::console_ram(ctx->state.ram_size));
  // The bridge is bound and reset before the sink goes in below, so no stream data from that sink
  // can reach it half set up.
  bridge.reset();
  bridge.callbacks = {&host, nullptr, nullptr, &on_display_copy, &on_efb_texture_copy};
  if (ctx->subsystems.gx) {
    gx::GxStream& stream = gx::gx_of(ctx).stream;
    // A sink that is already there stays, and bridge_feeds_on_stream is then not set, which later
    // keeps remove_gx_stream_sink from removing a sink this function didn't install.
    if (!stream.sink_installed) {
      const gx::StreamSink sink{&host, &on_gx_fifo_data, &on_gx_stream_abort};
      gx::set_stream_sink(stream, &sink);
      host.bridge_feeds_on_stream = true;
    }
  }
  const std::string fingerprints = env_string("ZARN_GX_STREAM", "");
  if (!fingerprints.empty() && fingerprints != "0") {
    // The value "1" selects gx-stream.txt in the capture folder and any other value is itself the
    // path; unset, empty or "0" leaves the fingerprint off.
    const std::string path = fingerprints == "1"
                                 ? (std::filesystem::path(host.capture_folder) / "gx-stream.txt").string()
                                 : fingerprints;
    if (bridge.open_stream_dump(path.c_str(), env_string("ZARN_GX_STREAM_DUMP", "").c_str()))
      zarn_log(LogKind::platform, "GX stream fingerprint: %s", printable_text(path).c_str());
  }
}

// The order matters: the bridge flushes what it holds while the renderer's frame is still open,
// and forwarding goes off only after that. Clearing frame_open keeps a second call from ending the
// same frame twice. Captures finished here are added to captures_written, so log_gx_totals must
// run later to count them.
void end_gx_frames(Host& host) {
  if (host.frame_open) {
    host.bridge.flush_frame();
    renderer_end_frame();
    host.frame_open = false;
  }
  host.bridge.set_forwarding(false);
  // What is still pending after the wait is logged and dropped.
  host.captures_written += host.captures.finish_all(kCaptureExitWait);
}

void close_gx_stream_dump(Host& host) { host.bridge.close_stream_dump(); }

void remove_gx_stream_sink(Host& host) {
  // The flag is tested and then cleared, so a repeated call does nothing, and the stream is looked
  // up only when the GX subsystem exists.
  if (host.bridge_feeds_on_stream && host.context->subsystems.gx) {
    gx::set_stream_sink(gx::gx_of(host.context).stream, nullptr);
    host.bridge_feeds_on_stream = false;
  }
}

void log_gx_totals(const Host& h) {
  using ull = unsigned long long;
  constexpr double kMiB = 1024.0 * 1024.0;
  const gx::FifoBridge::Counters& c = h.bridge.counters();
  const gx::PipelineWait& w = h.pipeline_wait;
  // The arguments must keep the order of the format's fields, and the casts give each %llu the
  // exact type it needs. Stale copies print as 0 while eviction is off, whatever the counter
  // holds. Copy flush time is scaled to milliseconds: 0.0125 s prints as 12.5 ms.
  zarn_log(LogKind::platform,
           "GX: %llu commands, %llu draws, %llu vertices, %llu display lists, %llu XFB copies, %llu texture copies, %llu "
           "unknown opcodes, %llu invalid addresses; skipped frames %llu; captures written %u; unhandled out-of-RAM "
           "accesses: %llu; pipeline waits: %llu (%.2f s), of which before an EFB -> texture copy: %llu (%.2f s; %llu "
           "synchronizations with Corvane at these copies, %.1f ms); pipelines still compiling at an EFB -> texture "
           "copy: %llu, at a frame end: %llu; filtered frames (display copy): %llu; textures read at a copy destination "
           "%llu, of which stale copies evicted %llu; frames ended without a display copy %llu",
           ull(c.commands), ull(c.draws), ull(c.vertices), ull(c.display_lists), ull(c.display_copies),
           ull(c.efb_copies), ull(c.unknown_opcodes), ull(c.outside_ram), ull(h.images_without_frame),
           unsigned(h.captures_written), ull(h.context->unhandled_outside_count), ull(w.waits), w.wait_seconds,
           ull(w.copy_waits), w.copy_wait_seconds, ull(w.copy_flushes), w.copy_flush_seconds * 1000,
           ull(h.pipeline_notes_copies), ull(h.pipeline_notes_images), ull(h.filter_passes),
           ull(c.copy_destination_reads), ull(h.bridge.settings().evict_stale ? c.stale_copies : 0),
           ull(h.frames_without_copy));
  zarn_log(LogKind::platform,
           "GX frozen copies %s, publish batch %u: textures %llu copies (%.1f MiB), %llu unchanged; arrays %llu copies "
           "(%.1f MiB), %llu unchanged; TLUTs %llu; epochs: textures %llu, arrays %llu; peak held %.1f MiB, held at the "
           "last drain %.1f MiB; outdated at a draw (ZARN_GX_FREEZE_CHECK) %llu",
           h.bridge.settings().freeze ? "on" : "off", h.bridge.publish_batch(), ull(c.texture_copies),
           double(c.texture_bytes) / kMiB, ull(c.textures_unchanged), ull(c.array_copies), double(c.array_bytes) / kMiB,
           ull(c.arrays_unchanged), ull(c.tlut_loads), ull(c.texture_epochs), ull(c.array_epochs),
           double(c.peak_at_flush) / kMiB, double(c.held_at_flush) / kMiB, ull(c.frozen_check_reports));
}

// The user pointer must be the Host that connect_gx put in the sink, since the cast can't check
// it.
void on_gx_fifo_data(void* host, const uint8_t* bytes, uint64_t length) {
  static_cast<Host*>(host)->bridge.consume(bytes, length);
}

void on_gx_stream_abort(void* host) { static_cast<Host*>(host)->bridge.abort_stream(); }

}  // namespace zarn::platform
