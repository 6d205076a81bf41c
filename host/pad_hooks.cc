/*
 * Answers port reads from a snapshot in the host state: a port 0 read renews it, live state first
 * and scripts after, and the other ports return what that left, so port 0 must be asked first.
 */
#include "host/pad_hooks.h"

using zarn::pad::kPortCount;
using zarn::pad::PadStatus;

void zarn_input_fill_pad_status(InputModule& input, PadStatus out[kPortCount], uint8_t connected[kPortCount]) {
  input.read_ports(out, connected);
  for (int p = 0; p < kPortCount; ++p) out[p].analog_a = out[p].analog_b = 0;
}

uint8_t zarn_input_pad_read_hook(void* user, int port, PadStatus* out) {
  HostPadState& host = *static_cast<HostPadState*>(user);
  if (port == 0) {
    if (host.input) zarn_input_fill_pad_status(*host.input, host.pads, host.pad_connected);
    // Must follow the live read, which would overwrite it; may also mark port 0 connected without
    // a device.
    zarn_input_apply_timed_scripts(host.timed_scripts, host.emulated_seconds, &host.pads[0], &host.pad_connected[0]);
    // The image the game is building is the one after those presented.
    zarn_input_apply_frame_scripts(host.frame_scripts, host.image_count + 1, host.vi_fields, &host.pads[0],
                                   &host.pad_connected[0]);
  }
  // Port 4 or -1 clears the caller's old status.
  if (port < 0 || port >= kPortCount) {
    *out = PadStatus{};
    return 0;
  }
  *out = host.pads[port];
  return host.pad_connected[port];
}

void zarn_input_rumble_hook(void* user, int port, uint32_t command) {
  HostPadState& host = *static_cast<HostPadState*>(user);
  // Without an input module the command is dropped.
  if (port >= 0 && port < kPortCount && host.input) host.input->devices().rumble(port, command);
}
