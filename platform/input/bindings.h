// The mapping model between a PC's keyboard and gamepads and one GameCube controller: the 22
// controller commands, the inputs bound to each (keys, gamepad buttons, gamepad axis halves),
// the five analog settings, the built-in defaults, and how the sections of controls.ini
// complete them. Plain values and pure functions: no state, no logging, no SDL; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/sdl/gamepad_numbers.h"

inline constexpr int kCommandCount = 22;
inline constexpr int kSettingCount = 5;
inline constexpr int kGamepadTypeCount = 5;
inline constexpr int kMaxInputsPerCommand = 16;
// SDL 3's gamepad buttons and axes that an input may name.
inline constexpr int kGamepadButtonCount = kSdlGamepadButtons;
inline constexpr int kGamepadAxisCount = kSdlGamepadAxes;
// Settings are fractions of full travel (kFullTravel) in units of 1/32767.

// Command indexes, in the fixed order of every list, file and description.
enum Command : int {
  kCmdA, kCmdB, kCmdX, kCmdY, kCmdZ, kCmdL, kCmdR, kCmdStart,
  kCmdDpadUp, kCmdDpadDown, kCmdDpadLeft, kCmdDpadRight,
  kCmdStickUp, kCmdStickDown, kCmdStickLeft, kCmdStickRight,
  kCmdCstickUp, kCmdCstickDown, kCmdCstickLeft, kCmdCstickRight,
  kCmdTriggerL, kCmdTriggerR,
};
inline constexpr int kFirstAnalogCommand = kCmdStickUp;

// Setting indexes, in the order of ControlBindings' fields.
enum Setting : int {
  kStickDeadZone, kCstickDeadZone, kTriggerDeadZone, kTriggerButtonThreshold, kStickButtonThreshold,
};
inline constexpr std::array<int32_t, kSettingCount> kDefaultSettings = {8000, 8000, 0, 31151, 16384};

// The button bit of a digital command (0 for the analog ones).
uint16_t zarn_input_command_button(int command);

enum InputKind : uint8_t { kInputKey = 0, kInputButton = 1, kInputAxis = 2 };

// Axis codes: left x, left y, right x, right y (y down positive), left and right trigger.
inline constexpr int16_t kAxisLeftX = 0, kAxisLeftY = 1, kAxisRightX = 2, kAxisRightY = 3, kAxisTriggerL = 4,
                         kAxisTriggerR = 5;

struct ControlInput {
  uint8_t kind = kInputKey;
  int16_t code = 0;      // key: SDL 3 scancode; button 0..25; axis 0..5
  int8_t direction = 1;  // axes: +1 positive half (right, down, pressed), -1 negative; else +1
  bool operator==(const ControlInput&) const = default;
};

using InputList = std::vector<ControlInput>;

struct ControlBindings {
  std::array<InputList, kCommandCount> inputs;
  int32_t stick_dead_zone = kDefaultSettings[kStickDeadZone];
  int32_t cstick_dead_zone = kDefaultSettings[kCstickDeadZone];
  int32_t trigger_dead_zone = kDefaultSettings[kTriggerDeadZone];
  int32_t trigger_button_threshold = kDefaultSettings[kTriggerButtonThreshold];
  int32_t stick_button_threshold = kDefaultSettings[kStickButtonThreshold];

  int32_t& setting(int index);
  int32_t setting(int index) const;
  bool operator==(const ControlBindings&) const = default;
};

// What one section of controls.ini says: a list (possibly empty) for each command it sets and
// a value for each setting it sets.
struct ControlSection {
  std::array<InputList, kCommandCount> inputs;
  std::array<bool, kCommandCount> input_set{};
  std::array<int32_t, kSettingCount> settings{};
  std::array<bool, kSettingCount> setting_set{};
  bool operator==(const ControlSection&) const = default;
};

// Gamepad type indexes (the per-type sections).
enum GamepadType : int { kTypeXbox, kTypePlaystation, kTypeSwitch, kTypeGamecube, kTypeOther };

struct ControlsConfig {
  int32_t keyboard_port = 0;  // 0-based port; -1: the keyboard is not used
  ControlSection keyboard;
  ControlSection gamepad;
  std::array<ControlSection, kGamepadTypeCount> types;
  bool operator==(const ControlsConfig&) const = default;
};

// One open gamepad as SDL reports it.
struct GamepadIdentity {
  int32_t sdl_type = 0;
  uint16_t vendor = 0, product = 0;
};

ControlBindings zarn_input_default_keyboard();
ControlBindings zarn_input_default_gamepad(const GamepadIdentity& id);
int zarn_input_gamepad_type_index(const GamepadIdentity& id);
ControlsConfig zarn_input_empty_config();
// Replaces each list and setting the section sets, as a whole; leaves the rest.
void zarn_input_apply_section(ControlBindings& target, const ControlSection& section);
ControlBindings zarn_input_keyboard_bindings(const ControlsConfig& config);
// The device's defaults completed by [gamepad], then by the section of its type.
ControlBindings zarn_input_merge_bindings(const ControlsConfig& config, const GamepadIdentity& id);
