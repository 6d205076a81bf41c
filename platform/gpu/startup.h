// Start-up of the window and the GPU device with the backend fallback: SDL video, the two user
// events, then one attempt per backend (hidden window + device with its presentation objects,
// gpu::set_presentation_objects), the SDL renderer on the Null backend, and the window shown.
// Failures are fatal, as start-up failures are. A window that another program destroyed before
// it was shown ends it as a close (`closed`, said in a warning): the window, the device and SDL's
// video are stopped again. Main thread, once; `stop_window_and_gpu` undoes it.
#pragma once
#include <cstdint>

namespace corvane::gpu {

struct StartResult {
  uint32_t backend;       // CorvaneBackend number in use
  bool software_adapter;  // a CPU adapter on a backend other than Null
  bool closed;            // the window was destroyed before it was shown: nothing runs (backend 0)
};

// Settles which Vulkan drivers Dawn sees (the machine's own first, else the software renderer
// the set-up installed: vulkan_drivers.h), then logs that choice and the system description
// with the adapters Dawn reports. First thing at start-up, before any attempt.
void settle_drivers_and_log_system();

StartResult start_window_and_gpu();
// Closes the window and SDL once the GPU side is shut down (gpu::shutdown).
void stop_window();
void stop_window_and_gpu();

}  // namespace corvane::gpu
