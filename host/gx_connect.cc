#include "host/gx_connect.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/image_step.h"
#include "host/settings.h"
#include "host/window_start.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

// The bridge reads at most the console's 24 MiB of main memory.
constexpr uint32_t kBridgeRamLimit = kRamMinSize;
// At exit, captures still on their way get this long to finish.
constexpr double kCaptureExitWait = 5.0;

}  // namespace

void connect_gx(Host& host) {
  CpuContext* ctx = host.context;
  gx::FifoBridge& bridge = host.bridge;
  bridge.bind_ram(ctx->state.ram_base, std::min(ctx->state.ram_size, kBridgeRamLimit));
  bridge.reset();
  bridge.callbacks = {&host, nullptr, nullptr, &on_display_copy, &on_efb_texture_copy};
  if (ctx->subsystems.gx) {
    gx::GxStream& stream = gx::gx_of(ctx).stream;
    if (!stream.sink_installed) {
      const gx::StreamSink sink{&host, &on_gx_fifo_data, &on_gx_stream_abort};
      gx::set_stream_sink(stream, &sink);
      host.bridge_feeds_on_stream = true;
    }
  }
  const std::string fingerprints = env_string("ZARN_GX_STREAM", "");
  if (!fingerprints.empty() && fingerprints != "0") {
    const std::string path = fingerprints == "1"
                                 ? (std::filesystem::path(host.capture_folder) / "gx-stream.txt").string()
                                 : fingerprints;
    if (bridge.open_stream_dump(path.c_str(), env_string("ZARN_GX_STREAM_DUMP", "").c_str()))
      zarn_log(LogKind::platform, "GX stream fingerprint: %s", path.c_str());
  }
}

void disconnect_gx(Host& host) {
  if (host.frame_open) {
    host.bridge.flush_frame();
    renderer_end_frame();
    host.frame_open = false;
  }
  host.bridge.set_forwarding(false);
  host.captures_written += host.captures.write_finished();
  host.captures.finish_all(kCaptureExitWait);  // what is still pending then is logged and dropped
  host.bridge.close_stream_dump();
  if (host.bridge_feeds_on_stream && host.context->subsystems.gx) {
    gx::set_stream_sink(gx::gx_of(host.context).stream, nullptr);
    host.bridge_feeds_on_stream = false;
  }
}

void on_gx_fifo_data(void* host, const uint8_t* bytes, uint64_t length) {
  static_cast<Host*>(host)->bridge.consume(bytes, length);
}

void on_gx_stream_abort(void* host) { static_cast<Host*>(host)->bridge.abort_stream(); }

}  // namespace zarn::platform
