// Test program: tamblin with one SDL virtual gamepad (an Xbox 360 controller by its USB ids)
// plugged in before the program starts, as a player's pad would be, holding its south button and
// its left stick fully right, and printing every motor command the device receives ("virtual
// pad: rumble LOW HIGH"). Only the device is plugged in here: tamblin's own start-up must find
// it before the game probes its ports (the title presents no image, so no event pump ever runs).
#include <SDL2/SDL.h>

#include <cstdio>

#include "host/runtime_main.h"
#include "platform/sdl/testing/virtual_gamepad.h"
#include "runtime/user/user.h"

namespace {

int SDLCALL on_rumble(void*, Uint16 low, Uint16 high) {
  std::printf("virtual pad: rumble %u %u\n", unsigned(low), unsigned(high));
  std::fflush(stdout);
  return 0;
}

bool plug_in_gamepad() {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
  SDL_VirtualJoystickDesc desc = corvane::testing::virtual_gamepad_desc("Title test pad", 0x045E, 0x028E);
  desc.Rumble = &on_rumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return false;
  // Kept open for the run: a virtual device takes its state through an open joystick.
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) return false;
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  SDL_JoystickUpdate();  // the device's state as the port reads will find it
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Gamepad events of a program without a focused window count too.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (!plug_in_gamepad()) {
    std::fprintf(stderr, "virtual pad: not plugged in: %s\n", SDL_GetError());
    return 3;
  }
  zarn_set_user_identity("Tamblin PC", "Tamblin");
  const zarn::platform::LaunchInfo launch{"Tamblin!", nullptr};
  return zarn::runtime_main(argc, argv, &launch);
}
