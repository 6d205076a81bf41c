// The end of the per-image step: the crash test due at this image and the heartbeat that the
// watchdog watches. Until display copies reach the host, the per-field step ends each emulated
// video field this way, with the field number standing for the image number. Main thread.
#pragma once
#include <cstdint>

namespace zarn::platform {

struct Host;

void end_of_image(Host& host, uint64_t images);

}  // namespace zarn::platform
