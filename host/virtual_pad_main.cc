// Test program: tamblin with one SDL virtual gamepad (an Xbox 360 controller by its USB ids)
// plugged in before the game starts, holding its south button and its left stick fully right,
// and printing every motor command the device receives ("virtual pad: rumble LOW HIGH"). The
// program pumps no events before the game runs (a headless run never does): the gamepad arrives
// here the way the pump reports an arrival (the gamepad table, then its router source).
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/runtime_main.h"
#include "platform/base/config.h"
#include "platform/input/gamepad.h"
#include "platform/input/router_sdl.h"
#include "platform/sdl/testing/virtual_gamepad.h"
#include "runtime/user/user.h"

namespace {

int SDLCALL on_rumble(void*, Uint16 low, Uint16 high) {
  std::printf("virtual pad: rumble %u %u\n", unsigned(low), unsigned(high));
  std::fflush(stdout);
  return 0;
}

// The gamepad table reads controller_ports.dat from the platform's configuration folder at the
// first arrival, which here comes before the host names that folder: the data folder the test
// gives (ZARN_DATA_DIR), as the host will.
void name_the_configuration_folder() {
  corvane::CorvaneConfig config{};
  config.config_dir = std::getenv("ZARN_DATA_DIR");
  if (config.config_dir) corvane::set_config(config);
}

bool plug_in_gamepad() {
  name_the_configuration_folder();
  corvane::gamepad::initialize();
  SDL_VirtualJoystickDesc desc = corvane::testing::virtual_gamepad_desc("Title test pad", 0x045E, 0x028E);
  desc.Rumble = &on_rumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return false;
  const uint32_t id = corvane::gamepad::controller_added(index);
  if (id == corvane::gamepad::kNoGamepad) return false;
  corvane::input::add_gamepad(id);
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(corvane::gamepad::find(id)->handle);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  SDL_GameControllerUpdate();  // the gamepad's state as the port reads will find it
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
