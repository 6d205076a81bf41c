/*
 * Ties the host object to the process's renderer FIFO, closes its timing log, and turns raw tick
 * counts into seconds or nanoseconds.
 */
#include "host/host.h"

#include "platform/gx/fifo_process.h"
#include "portable/clock.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::platform {
const char* pipelines_mode_text(uint32_t mode) {
  switch (mode) {
    case kPipelinesFrame: return "awaited at the end of each frame only";
    case kPipelinesAsync: return "asynchronous";
    default: return "awaited before each render pass ends";
  }
}

Host::Host(CpuContext* ctx) : context(ctx), bridge(corvane::gfx::fifo::instance()) {}

Host::~Host() {
  // Members are destroyed after this body, so timing_log_buffer still exists while fclose flushes.
  if (timing_log) std::fclose(timing_log);
}

double shared_emulated_seconds(void* host) {
  const Host* h = static_cast<const Host*>(host);
  return double(zarn_cpu_ticks_shared(h->context)) / double(kTicksPerSecond);
}

int64_t host_now_ns() {
  const uint64_t ticks = zarn::sys::monotonic_ticks(), freq = zarn::sys::monotonic_frequency();
  // Splitting off whole seconds keeps the product small: 25,000,000 ticks at 10 MHz give 2 s plus
  // 500,000,000 ns.
  return int64_t((ticks / freq) * 1000000000ull + (ticks % freq) * 1000000000ull / freq);
}

}  // namespace zarn::platform
