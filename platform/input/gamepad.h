// The gamepad table: one record per open SDL gamepad (capabilities, USB ids, the mapping read
// from its file), and the decision of which controller port each gamepad serves. A port is an
// SDL player index: the gamepad on port N is the open gamepad whose player index is N. SDL
// chooses player indexes itself; the table overrides them only where the user's
// controller_ports.dat asks for a controller on a port, or keeps a port free. Every reader of a
// port (the game's port reads, rumble, the pad layer) finds its gamepad here.
// Main thread only (event pump, the game's PAD calls and the pad layer all run there); no locks.
// Records are only valid until the next arrival or removal.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

#include "platform/input/pad_mapping.h"
#include "platform/input/port_preferences.h"

namespace corvane::gamepad {

// The result of an arrival that opened nothing (or a device the table ignores).
constexpr uint32_t kNoGamepad = 0xFFFFFFFFu;

struct GamepadRecord {
  SDL_GameController* handle = nullptr;  // owned; closed on removal
  uint32_t instance = 0;                 // SDL 3's joystick id (sdl_input.h): never 0
  std::string name;                      // SDL's, "unknown" when it has none (unescaped)
  int32_t sdl_type = 0;                  // SDL 3's type number
  bool gamecube_adapter = false;         // the four-port adapter: on/off rumble
  bool has_rumble = true;
  pad::DeadZones dead_zones;
  uint16_t vendor = 0, product = 0;
  // Zero until the mapping file is tried (corvane::pad), then defaults or the file's.
  pad::ButtonMappings buttons{};
  pad::AxisMappings axes{};
  uint16_t rumble_low = pad::kDefaultRumble, rumble_high = pad::kDefaultRumble;
  bool mapping_flag = false;
  bool mapping_loaded = false;
};

// Starts SDL's joystick, haptic, gamepad and sensor subsystems, those that can: one warning
// names what could not start, with SDL's reason, and what the game plays on without (gamepads,
// force-feedback devices, sensors). The event pump calls it at its first poll.
void initialize();
bool initialized();
// Opens every gamepad plugged in now, as their arrival would (the table, then the router's
// source), starting the subsystems first when the event pump has not: the ports a game probes
// before its first event pump see the pads that were there at launch. SDL still reports their
// arrival at the next pump, which finds them in the table.
void open_connected();
// SDL 2 reports an added gamepad by device index: opens and records it ("Added controller ...")
// and assigns the ports again. Returns its joystick id, or kNoGamepad.
uint32_t controller_added(int32_t device_index);
// Forgets the gamepad ("Removed controller ...") and assigns the ports again.
void controller_removed(uint32_t instance);
// Stops rumble on every gamepad that has it and forgets the table and the preferences.
void shutdown();

GamepadRecord* find(uint32_t instance);
// The first gamepad in table order whose player index is `port`; null when there is none.
GamepadRecord* find_by_port(int port);
uint32_t instance_for_port(int port);  // 0 when none
int index_for_port(int port);          // position in table order; -1 when none
SDL_GameController* gamepad_at(int position);
size_t open_count();
int player_index(const GamepadRecord& record);

void rumble(uint32_t instance, uint16_t low, uint16_t high, uint16_t duration_ms);

// The port decision, run after every arrival and removal; reads controller_ports.dat from the
// configuration folder the first time.
void assign_ports();
const PortPreferences& preferences();

}  // namespace corvane::gamepad
