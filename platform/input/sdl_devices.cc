#include "platform/input/sdl_devices.h"

KeyboardState SdlKeyboardDevices::keyboard() {
  if (!corvane::sdl::keyboard_state(keys_.data())) return {};
  return {keys_.data(), int(keys_.size())};
}

std::string SdlKeyboardDevices::key_name(int scancode) { return corvane::sdl::key_name(scancode); }
