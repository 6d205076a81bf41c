// What the port reads need of the machine's keyboard and gamepads, behind one small
// interface: the SDL keyboard alone serves today (sdl_devices.h); the gamepad table and its
// rumble plug in by implementing the gamepad half. Called on the main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "platform/input/bindings.h"
#include "platform/input/pad_compute.h"

struct GamepadInfo {
  GamepadIdentity identity;
  std::string name;  // as SDL gives it; empty when it has none
};

class InputDevices {
 public:
  virtual ~InputDevices() = default;

  // The keyboard now, one byte per SDL 3 scancode; `keys` null when there is no keyboard
  // state (no window). The array stays valid until the next call.
  virtual KeyboardState keyboard() = 0;
  // The key at a scancode on the current layout ("" when the layout has none).
  virtual std::string key_name(int scancode) = 0;

  // The gamepad whose player index is `port`: its instance id, never 0; 0 when there is none.
  virtual uint32_t gamepad_id(int port) = 0;
  // Type, ids and name of the gamepad on the port (asked when its id changes).
  virtual GamepadInfo gamepad_info(int port) = 0;
  // Its 26 buttons and 6 axes now.
  virtual void gamepad_state(int port, GamepadState* out) = 0;
  // A motor command 0..3 for the gamepad on the port; nothing when there is none.
  virtual void rumble(int port, uint32_t command) = 0;
};
