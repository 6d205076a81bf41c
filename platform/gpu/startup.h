// Start-up of the window and the GPU device with the backend fallback: SDL video, the two user
// events, then one attempt per backend (hidden window + device with its presentation objects,
// gpu::set_presentation_objects), the SDL renderer on the Null backend, and the window shown.
// Failures are fatal, as start-up failures are. Main thread, once; `stop_window_and_gpu` undoes it.
#pragma once
#include <cstdint>

namespace corvane::gpu {

struct StartResult {
  uint32_t backend;       // CorvaneBackend number in use
  bool software_adapter;  // a CPU adapter on a backend other than Null
};

// The system description with the adapters Dawn reports; logged first thing at start-up.
void log_system_description();

StartResult start_window_and_gpu();
// Closes the window and SDL once the GPU side is shut down (gpu::shutdown).
void stop_window();
void stop_window_and_gpu();

}  // namespace corvane::gpu
