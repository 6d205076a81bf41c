/*
 * Formats two lines of text, run counters first and settings second, and hands each to the
 * caller's sink. Values come from the host object, the global game configuration and a shared
 * atomic heartbeat, and are only read. Both lines share one stack buffer, so each must be
 * delivered before the next is formatted.
 */
#include "host/platform_section.h"

#include <cstdio>

#include "host/backend_choice.h"
#include "host/game_config.h"
#include "host/host.h"
#include "host/progress.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::platform {
namespace {

// Counts the terminating null: a line over 511 characters loses its tail, newline included.
constexpr size_t kLineMax = 512;

const char* pacing_short_name(zarn::host::PacingMode mode) {
  switch (mode) {
    case zarn::host::PacingMode::host_clock: return "host";
    case zarn::host::PacingMode::paced_cycles: return "throttle";
    default: return "free";
  }
}

// Takes a raw number, so any value without a case reads as "sync".
const char* pipelines_short_name(uint32_t mode) {
  switch (mode) {
    case kPipelinesFrame: return "frame";
    case kPipelinesAsync: return "async";
    default: return "sync";
  }
}

}  // namespace

// The cast from void* checks nothing, so user must point to a Host.
void write_platform_section(void* user, void (*sink)(void* arg, const char* text), void* sink_arg) {
  const Host& host = *static_cast<const Host*>(user);
  const GameConfig& config = game_config();
  char line[kLineMax];
  // Times are divided as doubles to keep the fraction: 2,500,000,000 ns prints as 2.5 s.
  std::snprintf(line, sizeof line,
                "guest time %.3f s, host time %.1f s; frames presented %llu (skipped %llu), VI fields %llu; pipeline "
                "waits %llu (%.3f s); last display copy %ux%u\n",
                double(zarn_cpu_ticks_shared(host.context)) / double(kTicksPerSecond),
                double(host_now_ns() - host.host_start_ns) / 1e9, (unsigned long long)host.pad.image_count,
                (unsigned long long)host.images_without_frame, (unsigned long long)host.pad.vi_fields,
                (unsigned long long)host.pipeline_wait.waits, host.pipeline_wait.wait_seconds,
                unsigned(host.last_copy.width), unsigned(host.last_copy.height));
  sink(sink_arg, line);
  // Relaxed order is enough for the heartbeat, as its value is only printed.
  std::snprintf(line, sizeof line,
                "settings: window %ux%u, fullscreen %d, render scale %.2f, EFB lines %u, pacing %s, pipelines %s, XFB "
                "filter %d, copy filter %d, graphics backend %s; heartbeat %llu\n",
                config.width, config.height, config.fullscreen ? 1 : 0, double(config.render_scale), host.efb_lines,
                pacing_short_name(host.pacer.mode), pipelines_short_name(host.pipelines_mode), host.xfb_filter ? 1 : 0,
                host.fold_filter_taps ? 1 : 0, backend_name(backend_in_use()),
                (unsigned long long)heartbeat.load(std::memory_order_relaxed));
  sink(sink_arg, line);
}

}  // namespace zarn::platform
