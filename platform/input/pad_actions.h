// Pad actions and binding sets: a controller port described as named actions (the GameCube
// controller's buttons, sticks and triggers, and fifteen extra buttons of modern gamepads), the
// registry that hands out their ids, and the list of input-to-action bindings one port's gamepad
// mapping and keyboard bindings give. The registry is made on first use (guarded for concurrent
// first use); sets are built whole and never edited. Everything else: main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/input/pad_mapping.h"

namespace corvane::binding {

using ActionId = uint64_t;  // from 1; 0: none
enum ActionKind : uint32_t { kDigital = 0, kAnalog = 1 };

// 0 for an empty name, and for a known name registered with the other kind.
ActionId register_action(std::string_view name, uint32_t kind);
// 0 and unknown ids count as analog.
uint32_t action_kind(ActionId id);

struct KeyInput {
  uint32_t scancode = 0;
  bool operator==(const KeyInput&) const = default;
};
struct MouseButtonInput {
  uint8_t button = 0;  // 1 = left
  bool operator==(const MouseButtonInput&) const = default;
};
struct GamepadButtonInput {
  uint32_t button = 0;
  bool operator==(const GamepadButtonInput&) const = default;
};
enum AxisHalf : uint32_t { kPositiveHalf = 1, kNegativeHalf = 2 };
struct GamepadAxisInput {
  uint32_t axis = 0;
  uint32_t half = kPositiveHalf;
  bool operator==(const GamepadAxisInput&) const = default;
};
using Input = std::variant<KeyInput, MouseButtonInput, GamepadButtonInput, GamepadAxisInput>;

struct Modifier {
  uint64_t source = 0;
  Input input;
  float threshold = 0;
  bool operator==(const Modifier&) const = default;
};

struct Binding {
  uint64_t source = 0;  // the router's source id
  Input input;
  ActionId action = 0;
  std::vector<Modifier> modifiers;
  float dead_zone = 0;
  float scale = 1;
  float threshold = 0.5f;
  bool operator==(const Binding&) const = default;
};

struct BindingSet {
  std::vector<Binding> bindings;
};
using SharedBindingSet = std::shared_ptr<const BindingSet>;

}  // namespace corvane::binding

namespace corvane::pad {

// The standard actions, ids 1 to 33 in this order.
enum StandardAction : int {
  kActA, kActB, kActX, kActY, kActZ, kActStart, kActL, kActR, kActUp, kActDown, kActLeft, kActRight,
  kActLeftX, kActLeftY, kActRightX, kActRightY, kActTriggerL, kActTriggerR,
  kActBack, kActGuide, kActMisc1, kActMisc2, kActMisc3, kActMisc4, kActMisc5, kActMisc6,
  kActRightPaddle1, kActLeftPaddle1, kActRightPaddle2, kActLeftPaddle2, kActRightStick, kActLeftStick, kActTouchpad,
  kStandardActionCount,
};

// Registers the standard actions once and returns their ids, indexed by StandardAction.
const std::vector<binding::ActionId>& action_names();
binding::ActionId action(StandardAction which);

// One controller button bit's action; 0 for anything but exactly one known bit.
binding::ActionId action_for_button(uint16_t bit);

struct AxisAction {
  binding::ActionId action = 0;
  float scale = 0;
  float dead_zone = 0;
};
// A controller axis half's action, with the stick or C-stick zone as its dead zone.
AxisAction axis_action(uint16_t pad_axis, float stick_zone, float cstick_zone);

// Everything one port's bindings are built from.
struct PortSnapshot {
  uint64_t gamepad_source = 0;  // 0: no gamepad on the port, or the router has no source for it
  bool keyboard_enabled = false;
  ButtonMappings gamepad_buttons{};
  AxisMappings gamepad_axes{};
  DeadZones dead_zones{};
  ButtonMappings keyboard_buttons{};
  std::array<KeyAxisMapping, kMappedAxes> keyboard_axes{};
  bool operator==(const PortSnapshot&) const = default;
};

// `keyboard` and `mouse` are the router's built-in source ids.
binding::SharedBindingSet build_binding_set(const PortSnapshot& snapshot, uint64_t keyboard, uint64_t mouse);
// A digital action from an analog trigger: pressed from (raw threshold + 1) / 32767 of travel.
void add_trigger_binding(const PortSnapshot& snapshot, binding::BindingSet& set, uint16_t pad_axis,
                         binding::ActionId action, uint16_t raw_threshold);

}  // namespace corvane::pad
