/*
 * Keeps one set of keyboard bindings for all ports, fills gamepad records with their mappings, and
 * turns motor commands into rumble calls. initialize() sets the defaults, lays the keyboard file
 * over them and registers the input layer. A gamepad's mapping is written into its own record,
 * where control_motor later finds the rumble strengths. Unusable files are not fatal: the values
 * already in place stay.
 */
#include "platform/input/pad.h"

#include <filesystem>

#include "platform/base/config.h"
#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/input/pad_files.h"
#include "platform/input/pad_layer.h"
#include "portable/printable_path.h"

namespace corvane::pad {
namespace {

constexpr log::Module kLog{"corvane::pad"};

struct State {
  bool initialized = false;
  // Starts with the defaults, so a lookup before initialize() still gets usable bindings.
  KeyboardBindings keyboard = default_keyboard_bindings();
};

State& state() {
  static State s;
  return s;
}

void read_keyboard_file() {
  const std::string& folder = config().config_dir;
  if (folder.empty()) return;
  const auto bytes = fs::read_file_prefix(fs::path_from_utf8(folder) / kKeyboardBindingsFile,
                                          kMaxKeyboardBindingsBytes);
  if (!bytes) return;
  KeyboardFile file = read_keyboard_bindings(*bytes);
  // Warnings are logged even when the file yields no bindings and the defaults stay.
  for (const std::string& w : file.warnings) log::warn(kLog, "{}", w);
  if (file.bindings) state().keyboard = *file.bindings;
}

// The values go in by position, so their order must follow GamepadMapping's fields.
GamepadMapping mapping_of(const gamepad::GamepadRecord& r) {
  return {r.dead_zones, r.buttons, r.axes, r.rumble_low, r.rumble_high, r.mapping_flag};
}

}  // namespace

bool initialize() {
  State& s = state();
  if (s.initialized) return true;
  // Set before the file is read, so a failed read is not tried again by a later call.
  s.initialized = true;
  s.keyboard = default_keyboard_bindings();
  read_keyboard_file();
  register_layer();
  return true;
}

const KeyboardPortBindings& keyboard_bindings_for_port(int port) {
  // Static because the function returns a reference, which must outlive the call.
  static const KeyboardPortBindings kDefaults = default_keyboard_port();
  if (port < 0 || port >= kPortCount) return kDefaults;
  return state().keyboard[size_t(port)];
}

void default_buttons(gamepad::GamepadRecord& r) { r.buttons = default_gamepad_buttons(r.sdl_type, r.product); }

void load_mapping(gamepad::GamepadRecord& r) {
  const int port = gamepad::player_index(r);
  const std::string& folder = config().config_dir;
  // A record already marked as loaded skips the defaults, so a direct second call reads the file
  // over the current values.
  if (!r.mapping_loaded) {
    default_buttons(r);
    r.axes = default_gamepad_axes();
  }
  // Without a port or a folder there is no file to read yet: the defaults serve (zero mappings
  // would bind every axis entry to the left stick), and the file is tried at the next look.
  if (port < 0 || folder.empty()) return;
  // Marked before the name and the file are tried: from here on a bad name or an unreadable file
  // counts as loaded, and load_mapping_once does not repeat the attempt or its warning.
  r.mapping_loaded = true;
  const std::optional<std::string> name = mapping_file_name(r.name, r.vendor, r.product);
  if (!name) {
    log::warn(kLog, "Controller name '{}' cannot name a mapping file: default mapping", zarn::printable_text(r.name));
    return;
  }
  const std::filesystem::path path = fs::path_from_utf8(folder) / fs::path_from_utf8(*name);
  const auto bytes = fs::read_file_prefix(path, kMaxMappingFileBytes);
  if (!bytes) return;
  const MappingFile file = read_mapping_file(*bytes, port, mapping_of(r), zarn::printable_path(path));
  for (const std::string& w : file.warnings) log::warn(kLog, "{}", w);
  if (!file.read) return;
  r.dead_zones = file.mapping.dead_zones;
  r.buttons = file.mapping.buttons;
  r.axes = file.mapping.axes;
  r.rumble_low = file.mapping.rumble_low;
  r.rumble_high = file.mapping.rumble_high;
  r.mapping_flag = file.mapping.flag;
  // The resets come after the copy because they replace what the file gave for the axes or
  // buttons; dead zones and rumble strengths stay as read.
  if (file.reset_axes) r.axes = default_gamepad_axes();
  if (file.reset_buttons) default_buttons(r);
}

void load_mapping_once(gamepad::GamepadRecord& r) {
  if (!r.mapping_loaded) load_mapping(r);
}

void control_motor(int port, uint32_t command) {
  const gamepad::GamepadRecord* r = gamepad::find_by_port(port);
  if (!r) return;
  const uint32_t id = gamepad::instance_for_port(port);
  if (r->gamecube_adapter) {
    // SDL's convention for the adapter's motors (its rumble brake is on): low 0 high 1 stops,
    // 1 and 1 rumbles, 0 and 0 brakes.
    if (command == kMotorStop) gamepad::rumble(id, 0, 1, 0);
    if (command == kMotorRumble) gamepad::rumble(id, 1, 1, 0);
    if (command == kMotorStopHard) gamepad::rumble(id, 0, 0, 0);
    return;
  }
  // Both stops send zero strengths and differ in the last argument, 1 against 0. A command above 2
  // matches no branch and does nothing.
  if (command == kMotorStop) gamepad::rumble(id, 0, 0, 1);
  if (command == kMotorRumble) gamepad::rumble(id, r->rumble_low, r->rumble_high, 0);
  if (command == kMotorStopHard) gamepad::rumble(id, 0, 0, 0);
}

}  // namespace corvane::pad
