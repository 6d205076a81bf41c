// Test support: devices that the test drives by hand (held keys, gamepads plugged into
// ports, rumble commands recorded), for the input module and the PAD hooks.
#pragma once
#include <array>
#include <utility>
#include <vector>

#include "platform/input/input_devices.h"
#include "portable/pad_status.h"

namespace zarn::testing {

class FakeDevices : public InputDevices {
 public:
  struct Pad {
    uint32_t id = 0;  // 0: no gamepad on the port
    GamepadInfo info;
    GamepadState state;
  };

  std::vector<uint8_t> keys = std::vector<uint8_t>(512);
  bool keyboard_present = true;
  std::array<Pad, zarn::pad::kPortCount> pads{};
  std::vector<std::pair<int, uint32_t>> rumbles;
  int info_requests = 0;

  void hold(int scancode, bool down = true) { keys[size_t(scancode)] = down; }

  KeyboardState keyboard() override {
    return keyboard_present ? KeyboardState{keys.data(), int(keys.size())} : KeyboardState{};
  }
  // A layout that differs from QWERTY in one place, so that the table shows both names.
  std::string key_name(int scancode) override {
    if (scancode == 20) return "A";  // Q on AZERTY
    if (scancode >= 4 && scancode <= 29) return std::string(1, char('A' + scancode - 4));
    return "";
  }
  uint32_t gamepad_id(int port) override { return pads[size_t(port)].id; }
  GamepadInfo gamepad_info(int port) override {
    ++info_requests;
    return pads[size_t(port)].info;
  }
  void gamepad_state(int port, GamepadState* out) override { *out = pads[size_t(port)].state; }
  void rumble(int port, uint32_t command) override { rumbles.emplace_back(port, command); }
};

}  // namespace zarn::testing
