// The pad bindings files of the configuration folder, read field by field with every length
// checked: keyboard_bindings.dat (one keyboard binding set per port) and a gamepad's mapping
// file ("<name>_<VID>_<PID>.controller": dead zones, buttons, axes, rumble strengths). A short
// or bad file changes nothing and says why in one warning; a file with a corrupt section keeps
// the rest and resets that section. The program only reads these files, never writes them.
// Pure functions over the file's bytes; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input/pad_mapping.h"

namespace corvane::pad {

inline constexpr char kKeyboardBindingsFile[] = "keyboard_bindings.dat";
inline constexpr size_t kFileHeaderBytes = 32;
inline constexpr size_t kKeyboardPortBytes = 1 + 12 * 8 + 10 * 8;
inline constexpr size_t kMappingBlockBytes = 10 + 12 * 8 + 10 * 16;
// The longest files either reader can use; bytes after are never read.
inline constexpr size_t kMaxKeyboardBindingsBytes = kFileHeaderBytes + kPortCount * kKeyboardPortBytes;
inline constexpr size_t kMaxMappingFileBytes = kFileHeaderBytes + kPortCount * kMappingBlockBytes;

struct KeyboardFile {
  std::optional<KeyboardBindings> bindings;  // none: the file is unusable as a whole
  std::vector<std::string> warnings;
};
// Over the default bindings of every port.
KeyboardFile read_keyboard_bindings(std::span<const uint8_t> bytes);
KeyboardBindings default_keyboard_bindings();

// What a mapping file holds for one gamepad.
struct GamepadMapping {
  DeadZones dead_zones;
  ButtonMappings buttons{};
  AxisMappings axes{};
  uint16_t rumble_low = kDefaultRumble, rumble_high = kDefaultRumble;
  bool flag = false;
  bool operator==(const GamepadMapping&) const = default;
};
struct MappingFile {
  bool read = false;  // false: `mapping` is the one given, unchanged
  GamepadMapping mapping;
  bool reset_axes = false, reset_buttons = false;  // a corrupt section to return to defaults
  std::vector<std::string> warnings;
};
// The file of the gamepad on `port` (its player index), read over `current`. `path` names the
// file in messages as it stands: the caller gives it escaped (printable_path).
MappingFile read_mapping_file(std::span<const uint8_t> bytes, int port, const GamepadMapping& current,
                              const std::string& path);

// The mapping file's name for a gamepad; none when its name cannot be part of a file name.
std::optional<std::string> mapping_file_name(const std::string& gamepad_name, uint16_t vendor, uint16_t product);

}  // namespace corvane::pad
