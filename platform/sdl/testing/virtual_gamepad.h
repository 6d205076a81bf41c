// Test support: the description of an SDL 2 virtual joystick that SDL takes as a gamepad with
// the given name and USB ids (all of SDL 2's buttons and axes). For tests and test programs.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

namespace corvane::testing {

// `name` must outlive the attach call; null lets SDL name the device.
inline SDL_VirtualJoystickDesc virtual_gamepad_desc(const char* name, uint16_t vendor, uint16_t product) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = name;
  return desc;
}

}  // namespace corvane::testing
