#include "platform/input/gamepad.h"

#include <vector>

#include "platform/base/log.h"
#include "platform/sdl/sdl.h"

namespace corvane::gamepad {
namespace {

constexpr log::Module kLog{"corvane::gamepad"};

struct Gamepad {
  SDL_GameController* controller = nullptr;
  uint32_t instance = kNoGamepad;
  std::string name;
};

struct State {
  bool initialized = false;
  std::vector<Gamepad> pads;
};
State g;

const char* type_name(SDL_GameControllerType type) {
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360: return "Xbox 360";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "Xbox One";
    case SDL_CONTROLLER_TYPE_PS3: return "PS3";
    case SDL_CONTROLLER_TYPE_PS4: return "PS4";
    case SDL_CONTROLLER_TYPE_PS5: return "PS5";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "Switch Pro";
    case SDL_CONTROLLER_TYPE_VIRTUAL: return "virtual";
    default: return "unknown";
  }
}

}  // namespace

void initialize() {
  std::string failed;
  if (!sdl::init_input(&failed)) log::fatal(kLog, "Failed to initialize SDL subsystems: {}", failed);
  g.initialized = true;
}

bool initialized() { return g.initialized; }

uint32_t controller_added(int32_t device_index) {
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (!controller) {
    log::warn(kLog, "Failed to open controller {}: {}", device_index, sdl::error());
    return kNoGamepad;
  }
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
  const uint32_t instance = static_cast<uint32_t>(SDL_JoystickInstanceID(joystick));
  // SDL reports a gamepad that is already open again when its subsystem starts late.
  if (find(instance)) {
    SDL_GameControllerClose(controller);
    return instance;
  }
  const char* name = SDL_GameControllerName(controller);
  Gamepad pad{controller, instance, name ? name : "Controller"};
  log::info(kLog, "Added controller '{}' (instance {}, vid {:04x}, pid {:04x}, type {})", pad.name, instance,
            SDL_GameControllerGetVendor(controller), SDL_GameControllerGetProduct(controller),
            type_name(SDL_GameControllerGetType(controller)));
  g.pads.push_back(std::move(pad));
  return instance;
}

void controller_removed(uint32_t instance_id) {
  for (auto it = g.pads.begin(); it != g.pads.end(); ++it) {
    if (it->instance != instance_id) continue;
    log::info(kLog, "Removed controller '{}' (instance {})", it->name, instance_id);
    SDL_GameControllerClose(it->controller);
    g.pads.erase(it);
    return;
  }
}

void shutdown() {
  for (Gamepad& pad : g.pads) {
    SDL_GameControllerRumble(pad.controller, 0, 0, 0);
    SDL_GameControllerClose(pad.controller);
  }
  g = State{};
}

SDL_GameController* find(uint32_t instance_id) {
  for (const Gamepad& pad : g.pads)
    if (pad.instance == instance_id) return pad.controller;
  return nullptr;
}

size_t open_count() { return g.pads.size(); }

}  // namespace corvane::gamepad
