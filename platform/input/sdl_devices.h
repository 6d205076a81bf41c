// The machine's keyboard and gamepads as the input module's devices: SDL's keyboard where a
// window runs (no keyboard state otherwise), the gamepad table's gamepad on each port (the port
// the table assigned), and rumble through the pad bindings' motor command. Main thread only.
#pragma once
#include <array>

#include "platform/input/input_devices.h"
#include "platform/sdl/sdl_input.h"

class SdlDevices : public InputDevices {
 public:
  KeyboardState keyboard() override;
  std::string key_name(int scancode) override;
  uint32_t gamepad_id(int port) override;
  GamepadInfo gamepad_info(int port) override;
  void gamepad_state(int port, GamepadState* out) override;
  void rumble(int port, uint32_t command) override;

 private:
  std::array<uint8_t, corvane::sdl::kScancodeCount> keys_{};
};
