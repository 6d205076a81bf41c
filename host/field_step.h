// The per-field step: the VI retrace hook the host installs, called once per emulated video
// field with the host as its user value. For now it keeps the field count and the emulated time
// the timed input scripts follow and, until display copies reach the host, ends each field as
// the per-image step ends (crash test, heartbeat); pacing, periodic reports, the stop time and
// the field captures belong here too. Main thread (inside the game loop).
#pragma once
#include <cstdint>

namespace zarn::platform {

void on_vi_field(void* host, uint64_t field, bool odd);

}  // namespace zarn::platform
