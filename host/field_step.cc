#include "host/field_step.h"

#include "host/host.h"
#include "host/image_step.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::platform {

void on_vi_field(void* user, uint64_t field, bool) {
  Host& host = *static_cast<Host*>(user);
  host.pad.vi_fields = field;
  host.pad.emulated_seconds = double(zarn_cpu_ticks(host.context)) / double(kTicksPerSecond);
  // Display copies do not reach the host yet: each field ends as the per-image step ends.
  end_of_image(host, field);
}

}  // namespace zarn::platform
