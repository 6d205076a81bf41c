// The controller ports' part of the hardware connect: the input module over SDL's keyboard and
// the gamepad table, the scripted input read from the environment, the PAD hooks installed on
// the machine's PAD natives and a per-field step that keeps the field count and emulated time
// the timed scripts follow. Built once before the run loop and taken down after it; main thread only.
#pragma once
#include <memory>

#include "platform/input/pad_hooks.h"
#include "platform/input/sdl_devices.h"
#include "runtime/cpu/cpu_context.h"

namespace zarn::host {

struct HostInput {
  explicit HostInput(CpuContext* machine, InputSetup setup) : ctx(machine), input(devices, std::move(setup)) {}
  CpuContext* ctx;
  SdlDevices devices;
  InputModule input;
  HostPadState pads;
};

// Reads ZARN_INPUT, ZARN_INPUT_FRAMES and ZARN_INPUT_KEYS, logs the input summary, installs
// the hooks and runs the input set-up (controls.ini from the user folder).
std::unique_ptr<HostInput> connect_input(CpuContext* ctx);
// Removes the hooks; `input` may go afterwards.
void disconnect_input(HostInput& input);

}  // namespace zarn::host
