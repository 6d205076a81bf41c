#include "platform/input/gamepad.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/input/router_sdl.h"
#include "platform/sdl/gamepad_numbers.h"
#include "platform/sdl/sdl.h"
#include "platform/sdl/sdl_input.h"
#include "platform/window/window.h"
#include "portable/printable_path.h"

namespace corvane::gamepad {
namespace {

constexpr log::Module kLog{"corvane::gamepad"};

// A device SDL lists as a gamepad that is none (Apple's IR remote).
constexpr uint16_t kIgnoredVendor = 0x05AC, kIgnoredProduct = 0x0003;
constexpr int kNoPort = -1;

struct State {
  bool initialized = false;
  bool gamepads = false;  // SDL's joystick and game controller subsystems started
  // The table's order is stable between changes, as `index_for_port` and `gamepad_at` need.
  absl::flat_hash_map<uint32_t, GamepadRecord> table;
  PortPreferences preferences;
  bool preferences_read = false;
};

State& state() {
  static State s;
  return s;
}

void read_preferences() {
  State& s = state();
  s.preferences_read = true;
  const std::string& folder = config().config_dir;
  if (folder.empty()) return;
  const std::filesystem::path path = fs::path_from_utf8(folder) / kPortPreferencesFile;
  const auto bytes = fs::read_file_prefix(path, kMaxPortPreferencesBytes);
  if (!bytes) return;  // no file: no preferences
  if (auto parsed = parse_port_preferences(*bytes)) {
    s.preferences = *parsed;
  } else {
    log::warn(kLog, "Ignoring invalid controller port preference file '{}'", zarn::printable_path(path));
  }
}

std::string identity_serial(SDL_GameController* pad) { return normalised_serial(sdl::gamepad_serial(pad)); }

}  // namespace

void initialize() {
  // SDL 3 names the face buttons by position (south, east, west, north); SDL 2 swaps them to
  // match the labels of Nintendo controllers unless told not to.
  window::set_hint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  // A subsystem that cannot start takes only what needs it: the keyboard always plays, and
  // gamepads rumble through their own driver, not through SDL's haptic devices.
  const sdl::InputStart start = sdl::init_input();
  if (!start.failed.empty()) {
    std::string lost;
    const auto add = [&lost](const char* what) { lost += (lost.empty() ? "" : ", ") + std::string(what); };
    if (!start.gamepads) add("gamepads (the keyboard plays)");
    if (!start.haptic) add("haptic devices (unused: gamepads rumble without them)");
    if (!start.sensors) add("motion sensors (unused)");
    log::warn(kLog, "SDL input subsystems could not start ({}); the game plays on without {}", start.failed, lost);
  }
  state().gamepads = start.gamepads;
  state().initialized = true;
}

bool initialized() { return state().initialized; }

void open_connected() {
  if (!state().initialized) initialize();
  if (!state().gamepads) return;
  SDL_JoystickUpdate();  // lets SDL's drivers report the devices they have found so far
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (!SDL_IsGameController(index)) continue;
    const uint32_t id = controller_added(index);
    if (id != kNoGamepad) input::add_gamepad(id);
  }
}

uint32_t controller_added(int32_t device_index) {
  SDL_GameController* handle = SDL_GameControllerOpen(device_index);
  if (!handle) return kNoGamepad;
  const uint16_t vendor = SDL_GameControllerGetVendor(handle);
  const uint16_t product = SDL_GameControllerGetProduct(handle);
  if (vendor == kIgnoredVendor && product == kIgnoredProduct) {
    SDL_GameControllerClose(handle);
    return kNoGamepad;
  }
  const uint32_t id = sdl::gamepad_id(handle);
  State& s = state();
  if (auto it = s.table.find(id); it != s.table.end() && it->second.handle == handle) {
    // SDL 2 opens a gamepad once and counts the opens: this one is already in the table.
    SDL_GameControllerClose(handle);
    return id;
  }
  GamepadRecord r;
  r.handle = handle;
  r.instance = id;
  r.vendor = vendor;
  r.product = product;
  r.sdl_type = sdl::gamepad_type(handle);
  r.gamecube_adapter = vendor == kNintendoVendor && product == kGamecubeAdapterProduct;
  r.dead_zones.emulate_trigger_buttons =
      !(r.gamecube_adapter || (r.sdl_type == kSdlTypeSwitchPro && product == kGamecubeControllerProduct));
  r.has_rumble = SDL_GameControllerHasRumble(handle) == SDL_TRUE;
  const char* name = SDL_GameControllerName(handle);
  r.name = name ? name : "unknown";
  log::info(kLog, "Added controller '{}' (instance {}, vid {:04x}, pid {:04x}, type {})", zarn::printable_text(r.name),
            id, vendor, product, r.sdl_type);
  s.table.insert_or_assign(id, std::move(r));
  assign_ports();
  return id;
}

void controller_removed(uint32_t instance) {
  State& s = state();
  auto it = s.table.find(instance);
  if (it == s.table.end()) return;
  log::info(kLog, "Removed controller '{}' (instance {})", zarn::printable_text(it->second.name), instance);
  SDL_GameControllerClose(it->second.handle);
  s.table.erase(it);
  assign_ports();
}

void shutdown() {
  State& s = state();
  for (auto& [id, r] : s.table)
    if (r.has_rumble) SDL_GameControllerRumble(r.handle, 0, 0, 0);
  // SDL's own shutdown closes the handles.
  s = State{};
}

GamepadRecord* find(uint32_t instance) {
  auto it = state().table.find(instance);
  return it == state().table.end() ? nullptr : &it->second;
}

int player_index(const GamepadRecord& record) { return SDL_GameControllerGetPlayerIndex(record.handle); }

GamepadRecord* find_by_port(int port) {
  for (auto& [id, r] : state().table)
    if (player_index(r) == port) return &r;
  return nullptr;
}

uint32_t instance_for_port(int port) {
  const GamepadRecord* r = find_by_port(port);
  return r ? r->instance : 0;
}

int index_for_port(int port) {
  int position = 0;
  for (auto& [id, r] : state().table) {
    if (player_index(r) == port) return position;
    ++position;
  }
  return -1;
}

SDL_GameController* gamepad_at(int position) {
  if (position < 0 || size_t(position) >= state().table.size()) return nullptr;
  auto it = state().table.begin();
  std::advance(it, position);
  return it->second.handle;
}

size_t open_count() { return state().table.size(); }

void rumble(uint32_t instance, uint16_t low, uint16_t high, uint16_t duration_ms) {
  if (GamepadRecord* r = find(instance)) SDL_GameControllerRumble(r->handle, low, high, duration_ms);
}

const PortPreferences& preferences() { return state().preferences; }

void assign_ports() {
  State& s = state();
  if (!s.preferences_read) read_preferences();
  const PortPreferences& prefs = s.preferences;
  if (!prefs.any()) return;  // SDL's own player indexes stand

  // Off every port that has a preference; placed again below when preferred there. A gamepad
  // taken off and not preferred anywhere stays off every port: kind 1 means "no gamepad here",
  // and a port waiting for its preferred controller gives none of the others its place.
  for (auto& [id, r] : s.table) {
    const int p = player_index(r);
    if (p >= 0 && p < pad::kPortCount && prefs.ports[size_t(p)].kind != kNoPreference)
      SDL_GameControllerSetPlayerIndex(r.handle, kNoPort);
  }

  std::vector<uint32_t> placed;
  for (int port = 0; port < pad::kPortCount; ++port) {
    const PortPreference& want = prefs.ports[size_t(port)];
    if (want.kind != kPreferred) continue;
    std::vector<GamepadRecord*> candidates;
    std::vector<int> scores;
    for (auto& [id, r] : s.table) {
      if (std::find(placed.begin(), placed.end(), id) != placed.end()) continue;
      candidates.push_back(&r);
      scores.push_back(preference_score(want, sdl::gamepad_guid(r.handle), identity_serial(r.handle)));
    }
    const int chosen = preferred_candidate(scores);
    if (chosen < 0) continue;
    SDL_GameControllerSetPlayerIndex(candidates[size_t(chosen)]->handle, port);
    placed.push_back(candidates[size_t(chosen)]->instance);
  }
}

}  // namespace corvane::gamepad
