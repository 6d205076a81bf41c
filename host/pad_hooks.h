// The host's side of the PAD natives: the host object's input fields, the read hook that serves
// the four ports from the input module with the scripted input on top, and the rumble hook.
// Both take the host's pad state as their user value. Main thread only; the natives call the
// hooks synchronously.
#pragma once
#include <cstdint>
#include <vector>

#include "host/input_module.h"
#include "host/scripted_input.h"
#include "portable/pad_status.h"

// The host object's input fields.
struct HostPadState {
  InputModule* input = nullptr;
  zarn::pad::PadStatus pads[zarn::pad::kPortCount];
  uint8_t pad_connected[zarn::pad::kPortCount] = {};
  std::vector<TimedInputScript> timed_scripts;
  std::vector<FrameInputScript> frame_scripts;
  uint64_t image_count = 0;       // images presented so far
  uint64_t vi_fields = 0;         // emulated video fields so far
  double emulated_seconds = 0;    // emulated time at the latest video field
};

// One port read of the input module into out[4], analog A and B 0.
void zarn_input_fill_pad_status(InputModule& input, zarn::pad::PadStatus out[zarn::pad::kPortCount],
                                uint8_t connected[zarn::pad::kPortCount]);
// The request for port 0 refreshes all four ports; ports 1 to 3 are served from it.
uint8_t zarn_input_pad_read_hook(void* host, int port, zarn::pad::PadStatus* out);
void zarn_input_rumble_hook(void* host, int port, uint32_t command);
