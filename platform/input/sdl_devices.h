// The devices of a run without the gamepad table: SDL's keyboard where a window runs (and no
// keyboard state otherwise), no gamepad, rumble dropped. Main thread only.
#pragma once
#include <array>

#include "platform/input/input_devices.h"
#include "platform/sdl/sdl.h"

class SdlKeyboardDevices : public InputDevices {
 public:
  KeyboardState keyboard() override;
  std::string key_name(int scancode) override;
  uint32_t gamepad_id(int) override { return 0; }
  GamepadInfo gamepad_info(int) override { return {}; }
  void gamepad_state(int, GamepadState* out) override { *out = GamepadState{}; }
  void rumble(int, uint32_t) override {}

 private:
  std::array<uint8_t, corvane::sdl::kScancodeCount> keys_{};
};
