#include "host/image_step.h"

#include <string>

#include "host/crash/crash_tests.h"
#include "host/host.h"
#include "host/progress.h"
#include "platform/worker/render_worker.h"

namespace zarn::platform {
namespace {

// The render worker's fault of the "render" crash test; without a running worker the test
// faults on a thread of its own.
void post_to_render(void (*task)()) { corvane::gfx::render_worker::post(task); }

}  // namespace

void end_of_image(Host& host, uint64_t images) {
  if (host.crash_test_frame != 0 && images >= host.crash_test_frame) {
    const std::string kind = host.crash_test_kind;
    host.crash_test_frame = 0;  // the kinds that return (the hangs) run once
    run_crash_test(kind, images, corvane::gfx::render_worker::instance().running() ? post_to_render : nullptr);
  }
  heartbeat.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zarn::platform
