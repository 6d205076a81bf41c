/*
 * Answers the input module's questions from SDL and the gamepad table. Each call that names a port
 * looks its gamepad up afresh, so no handle is kept between calls, and an empty port gives empty
 * results.
 */
#include "platform/input/sdl_devices.h"

#include "platform/input/gamepad.h"
#include "platform/input/pad.h"

namespace gamepad = corvane::gamepad;
namespace sdl = corvane::sdl;

// The result points into keys_, so the next call overwrites it.
KeyboardState SdlDevices::keyboard() {
  if (!sdl::keyboard_state(keys_.data())) return {};
  return {keys_.data(), int(keys_.size())};
}

std::string SdlDevices::key_name(int scancode) { return sdl::key_name(scancode); }

uint32_t SdlDevices::gamepad_id(int port) { return gamepad::instance_for_port(port); }

GamepadInfo SdlDevices::gamepad_info(int port) {
  const gamepad::GamepadRecord* r = gamepad::find_by_port(port);
  if (!r) return {};
  // SDL may have no name and return null, which a std::string must not be built from.
  const char* name = SDL_GameControllerName(r->handle);
  return {{r->sdl_type, r->vendor, r->product}, name ? name : ""};
}

void SdlDevices::gamepad_state(int port, GamepadState* out) {
  *out = GamepadState{};
  SDL_GameController* pad = gamepad::gamepad_at(gamepad::index_for_port(port));
  if (!pad) return;
  for (int b = 0; b < kGamepadButtonCount; ++b) out->buttons[b] = sdl::gamepad_button(pad, b) ? 1 : 0;
  for (int a = 0; a < kGamepadAxisCount; ++a) out->axes[a] = sdl::gamepad_axis(pad, a);
}

void SdlDevices::rumble(int port, uint32_t command) { corvane::pad::control_motor(port, command); }
