// Test support: SDL 2 virtual joysticks as gamepads that arrive, press and leave as the event
// pump would report them, recording what their motors are told; and one process-wide set-up
// (a configuration folder with keyboard_bindings.dat, the log captured, SDL's dummy video
// driver with a window, the gamepad subsystems and the pad bindings). For tests only; main
// thread.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/entry/testing/private_display.h"
#include "platform/input/gamepad.h"
#include "platform/input/pad.h"
#include "platform/input/pad_files_test_support.h"
#include "platform/input/router_sdl.h"
#include "platform/sdl/sdl.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/testing/virtual_gamepad.h"
#include "platform/window/window.h"
#include "portable/testing/temp_dir.h"

namespace corvane::testing {

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Routes every queued SDL event the router takes, as the pump does.
inline void pump_routed_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (input::handles_event(e)) input::handle_event(e);
}

inline void route_key(SDL_Scancode scancode, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = scancode;
  input::handle_event(e);
}

class VirtualPad {
 public:
  struct Rumble {
    uint16_t low = 0, high = 0;
    bool operator==(const Rumble&) const = default;
  };

  VirtualPad(const std::string& name, uint16_t vendor, uint16_t product) : name_(name) {
    SDL_VirtualJoystickDesc desc = virtual_gamepad_desc(name_.empty() ? nullptr : name_.c_str(), vendor, product);
    desc.userdata = this;
    desc.Rumble = &VirtualPad::on_rumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    instance_ = index >= 0 ? SDL_JoystickGetDeviceInstanceID(index) : -1;
  }
  ~VirtualPad() {
    leave_and_unregister();
    if (const int index = device_index(); index >= 0) SDL_JoystickDetachVirtual(index);
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  uint32_t id() const { return sdl::joystick_id_from_sdl2(instance_); }
  uint32_t arrive() { return gamepad::controller_added(device_index()); }
  uint32_t arrive_and_register() {
    const uint32_t got = arrive();
    if (got != gamepad::kNoGamepad) input::add_gamepad(got);
    return got;
  }
  void leave() { gamepad::controller_removed(id()); }
  void leave_and_unregister() {
    input::remove_gamepad(id());
    leave();
  }
  const gamepad::GamepadRecord* record() const { return gamepad::find(id()); }
  int port() const { return record() ? gamepad::player_index(*record()) : -2; }
  std::string guid() const { return record() ? sdl::gamepad_guid(record()->handle) : ""; }
  const std::vector<Rumble>& rumbles() const { return rumbles_; }

  // Presses or releases a button and routes the events SDL makes of it.
  void press(SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(SDL_JoystickFromInstanceID(instance_), button, down ? 1 : 0);
    SDL_GameControllerUpdate();
    pump_routed_events();
  }

 private:
  static int SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
    static_cast<VirtualPad*>(user)->rumbles_.push_back({low, high});
    return 0;
  }
  int device_index() const {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance_) return i;
    return -1;
  }

  std::string name_;
  SDL_JoystickID instance_ = -1;
  std::vector<Rumble> rumbles_;
};

// keyboard_bindings.dat of the set-up: port 1 enabled, A on the key X; the other ports off.
inline pad::KeyboardBindings environment_keyboard() {
  pad::KeyboardBindings k = pad::default_keyboard_bindings();
  k[1].enabled = true;
  k[1].buttons[0].native = SDL_SCANCODE_X;
  return k;
}

class GamepadEnvironment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    static zarn::testing::TempDir folder("corvane-gamepads");
    write_file(folder / "keyboard_bindings.dat", keyboard_file(environment_keyboard()));
    CorvaneConfig c;
    c.app_name = "Corvane gamepad test";
    c.config_dir = folder.path().c_str();
    c.window_width = 640;
    c.window_height = 480;
    c.background_input = true;  // the dummy window never has focus: SDL would drop gamepad events
    set_config(c);
    log::configure(&LogLines::callback, 0);
    sdl::set_hint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_TRUE(window::initialize_video()) << sdl::error();
    ASSERT_TRUE(window::create_window(CorvaneBackend_Null)) << sdl::error();
    gamepad::initialize();
    pad::initialize();
  }
};

}  // namespace corvane::testing
