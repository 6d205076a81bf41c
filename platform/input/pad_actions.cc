/*
 * Gives action names stable ids and builds, for one port, the list that ties physical inputs to
 * those actions. The registry at the top is shared by the whole program and locked on each access;
 * the pad half registers its standard names there the first time an action is asked for.
 * build_binding_set then works from a snapshot alone: it translates each mapping entry into an
 * input and an action, drops entries that lack either, and returns a new set.
 */
#include "platform/input/pad_actions.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/sdl/gamepad_numbers.h"
#include "portable/pad_status.h"

namespace corvane::binding {
namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparison lets register_action search with a string_view without building a
  // string first.
  std::map<std::string, ActionId, std::less<>> ids;
  // Entries are only ever appended, so an id keeps its meaning for the life of the program.
  std::vector<std::pair<std::string, uint32_t>> entries;  // entry id - 1
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

ActionId register_action(std::string_view name, uint32_t kind) {
  if (name.empty()) return 0;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Registering a known name again returns its first id, provided the kind agrees; otherwise the
  // result is 0 and the entry stays as it was.
  if (auto it = r.ids.find(name); it != r.ids.end())
    return r.entries[size_t(it->second - 1)].second == kind ? it->second : 0;
  r.entries.emplace_back(std::string(name), kind);
  // Taken after the append, so the first action gets id 1 and sits at index 0, which leaves 0 free
  // to mean none.
  const ActionId id = r.entries.size();
  r.ids.emplace(std::string(name), id);
  return id;
}

uint32_t action_kind(ActionId id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Zero is ruled out before the subtraction below, which would wrap around.
  if (id == 0 || id > r.entries.size()) return kAnalog;
  return r.entries[size_t(id - 1)].second;
}

}  // namespace corvane::binding

namespace corvane::pad {
namespace {

using binding::ActionId;
using binding::Binding;
using binding::BindingSet;

// Indexed by StandardAction, so both lists must change together.
constexpr const char* kActionNames[kStandardActionCount] = {
    "corvane.pad.a", "corvane.pad.b", "corvane.pad.x", "corvane.pad.y", "corvane.pad.z", "corvane.pad.start",
    "corvane.pad.l", "corvane.pad.r", "corvane.pad.up", "corvane.pad.down", "corvane.pad.left", "corvane.pad.right",
    "corvane.pad.left_x", "corvane.pad.left_y", "corvane.pad.right_x", "corvane.pad.right_y",
    "corvane.pad.trigger_l", "corvane.pad.trigger_r", "corvane.pad.ext.back", "corvane.pad.ext.guide",
    "corvane.pad.ext.misc1", "corvane.pad.ext.misc2", "corvane.pad.ext.misc3", "corvane.pad.ext.misc4",
    "corvane.pad.ext.misc5", "corvane.pad.ext.misc6", "corvane.pad.ext.right_paddle1",
    "corvane.pad.ext.left_paddle1", "corvane.pad.ext.right_paddle2", "corvane.pad.ext.left_paddle2",
    "corvane.pad.ext.right_stick", "corvane.pad.ext.left_stick", "corvane.pad.ext.touchpad",
};

// Relies on the two sticks and the two triggers being neighbours in StandardAction, values 12 to
// 17. An action placed between them would be registered as analog.
bool analog(int which) { return which >= kActLeftX && which <= kActTriggerR; }

// The extra buttons of modern gamepads and their SDL 3 buttons.
struct ExtraButton {
  StandardAction action;
  uint32_t button;
};
constexpr ExtraButton kExtraButtons[] = {
    {kActBack, kSdlButtonBack},
    {kActGuide, kSdlButtonGuide},
    {kActMisc1, kSdlButtonMisc1},
    {kActMisc2, kSdlButtonMisc2},
    {kActMisc3, kSdlButtonMisc3},
    {kActMisc4, kSdlButtonMisc4},
    {kActMisc5, kSdlButtonMisc5},
    {kActMisc6, kSdlButtonMisc6},
    {kActRightPaddle1, kSdlButtonRightPaddle1},
    {kActLeftPaddle1, kSdlButtonLeftPaddle1},
    {kActRightPaddle2, kSdlButtonRightPaddle2},
    {kActLeftPaddle2, kSdlButtonLeftPaddle2},
    {kActRightStick, kSdlButtonRightStick},
    {kActLeftStick, kSdlButtonLeftStick},
    {kActTouchpad, kSdlButtonTouchpad},
};

constexpr uint16_t kBitL = zarn::pad::kButtonL, kBitR = zarn::pad::kButtonR;
constexpr float kTravel = float(kFullTravel);

// The input an axis mapping names: an SDL axis half, or its button when the axis is none.
bool axis_mapping_input(const AxisMapping& m, binding::Input* out) {
  // A valid axis wins over a button in the same entry. Any direction other than -1, 0 included,
  // means the positive half.
  if (m.native_axis >= 0 && m.native_axis < kSdlGamepadAxes) {
    *out = binding::GamepadAxisInput{uint32_t(m.native_axis),
                                     m.direction == -1 ? binding::kNegativeHalf : binding::kPositiveHalf};
    return true;
  }
  // Neither an axis nor a button in range: the entry names no input, and the output is left
  // untouched.
  if (m.native_button < 0 || m.native_button >= kSdlGamepadButtons) return false;
  *out = binding::GamepadButtonInput{uint32_t(m.native_button)};
  return true;
}

// A keyboard file's key code as an input of the keyboard or the mouse source.
bool key_input(int32_t code, uint64_t keyboard, uint64_t mouse, uint64_t* source, binding::Input* out) {
  if (code >= 0 && code < 512) {
    *source = keyboard;
    *out = binding::KeyInput{uint32_t(code)};
    return true;
  }
  // Mouse codes count downwards, so the first is the highest. The conversion below turns -2 into
  // button 1, the left one.
  if (code <= kFirstMouseCode && code >= kLastMouseCode) {
    *source = mouse;
    *out = binding::MouseButtonInput{uint8_t(-code - 1)};
    return true;
  }
  return false;
}

}  // namespace

const std::vector<ActionId>& action_names() {
  // The static initializer runs once even if several threads arrive together. The ids are 1 to 33
  // only if nothing else has been registered before this first call.
  static const std::vector<ActionId> ids = [] {
    std::vector<ActionId> v;
    for (int i = 0; i < kStandardActionCount; ++i)
      v.push_back(binding::register_action(kActionNames[i], analog(i) ? binding::kAnalog : binding::kDigital));
    return v;
  }();
  return ids;
}

// The index is not checked, so kStandardActionCount must not be passed.
ActionId action(StandardAction which) { return action_names()[size_t(which)]; }

ActionId action_for_button(uint16_t bit) {
  switch (bit) {
    case zarn::pad::kButtonLeft: return action(kActLeft);
    case zarn::pad::kButtonRight: return action(kActRight);
    case zarn::pad::kButtonDown: return action(kActDown);
    case zarn::pad::kButtonUp: return action(kActUp);
    case zarn::pad::kButtonZ: return action(kActZ);
    case zarn::pad::kButtonR: return action(kActR);
    case zarn::pad::kButtonL: return action(kActL);
    case zarn::pad::kButtonA: return action(kActA);
    case zarn::pad::kButtonB: return action(kActB);
    case zarn::pad::kButtonX: return action(kActX);
    case zarn::pad::kButtonY: return action(kActY);
    case zarn::pad::kButtonStart: return action(kActStart);
    // Even an unknown bit registers the standard actions, so they take their ids on the first call
    // whatever its argument.
    default: action_names(); return 0;
  }
}

AxisAction axis_action(uint16_t pad_axis, float stick, float cstick) {
  // Opposite halves share one action and differ in the sign of the scale: right is +1 and left is
  // -1 on kActLeftX. Triggers have one half and no dead zone.
  switch (pad_axis) {
    case kStickRight: return {action(kActLeftX), 1, stick};
    case kStickLeft: return {action(kActLeftX), -1, stick};
    case kStickUp: return {action(kActLeftY), 1, stick};
    case kStickDown: return {action(kActLeftY), -1, stick};
    case kCstickRight: return {action(kActRightX), 1, cstick};
    case kCstickLeft: return {action(kActRightX), -1, cstick};
    case kCstickUp: return {action(kActRightY), 1, cstick};
    case kCstickDown: return {action(kActRightY), -1, cstick};
    case kTriggerL: return {action(kActTriggerL), 1, 0};
    case kTriggerR: return {action(kActTriggerR), 1, 0};
    default: action_names(); return {};
  }
}

void add_trigger_binding(const PortSnapshot& s, BindingSet& set, uint16_t pad_axis, ActionId action_id,
                         uint16_t raw_threshold) {
  // Only the first entry for the trigger counts; if it names no usable input, no later one is
  // tried.
  auto it = std::find_if(s.gamepad_axes.begin(), s.gamepad_axes.end(),
                         [&](const AxisMapping& m) { return m.pad_axis == pad_axis; });
  if (it == s.gamepad_axes.end()) return;
  Binding b;
  if (!axis_mapping_input(*it, &b.input)) return;
  b.source = s.gamepad_source;
  b.action = action_id;
  b.dead_zone = 0;
  b.scale = 1;
  // A raw threshold of 0 gives 1/32767, so a trigger at rest does not count as pressed; 16383
  // gives about 0.5, and 32766 or more is held at 1, which full travel can still reach.
  b.threshold = std::clamp((float(raw_threshold) + 1.0f) / kTravel, 1.0f / kTravel, 1.0f);
  set.bindings.push_back(std::move(b));
}

binding::SharedBindingSet build_binding_set(const PortSnapshot& s, uint64_t keyboard, uint64_t mouse) {
  auto set = std::make_shared<BindingSet>();
  // Leaves the threshold at the default of 0.5 and the modifiers empty; only add_trigger_binding
  // sets another threshold.
  auto add = [&](uint64_t source, binding::Input input, ActionId id, float dead_zone, float scale) {
    Binding b;
    b.source = source;
    b.input = input;
    b.action = id;
    b.dead_zone = dead_zone;
    b.scale = scale;
    set->bindings.push_back(std::move(b));
  };
  if (s.gamepad_source != 0) {
    bool bound_l = false, bound_r = false;
    for (const ButtonMapping& m : s.gamepad_buttons) {
      const ActionId id = action_for_button(m.pad_button);
      if (id == 0 || m.native < 0 || m.native >= kSdlGamepadButtons) continue;
      add(s.gamepad_source, binding::GamepadButtonInput{uint32_t(m.native)}, id, 0, 1);
      // Reached only by entries that gave a binding, so an L or R mapped to no valid button still
      // counts as unbound and can be emulated from its trigger below.
      bound_l = bound_l || m.pad_button == kBitL;
      bound_r = bound_r || m.pad_button == kBitR;
    }
    const DeadZones& z = s.dead_zones;
    // Raw zones become fractions of full travel, the unit Binding uses; a zone of 8000 becomes
    // about 0.24.
    const float stick = z.use_dead_zones ? float(z.stick_zone) / kTravel : 0.0f;
    const float cstick = z.use_dead_zones ? float(z.cstick_zone) / kTravel : 0.0f;
    for (const AxisMapping& m : s.gamepad_axes) {
      const AxisAction a = axis_action(m.pad_axis, stick, cstick);
      binding::Input input;
      if (a.action == 0 || !axis_mapping_input(m, &input)) continue;
      // A stick direction mapped to a button gets no dead zone, since a button has no travel to
      // cut off.
      const bool button = std::holds_alternative<binding::GamepadButtonInput>(input);
      add(s.gamepad_source, input, a.action, button ? 0.0f : a.dead_zone, a.scale);
    }
    // The digital L and R come in addition to the analog trigger actions bound above, from the
    // same input. A real button mapped to L or R takes precedence.
    if (z.emulate_trigger_buttons) {
      if (!bound_l) add_trigger_binding(s, *set, kTriggerL, action(kActL), z.trigger_l_threshold);
      if (!bound_r) add_trigger_binding(s, *set, kTriggerR, action(kActR), z.trigger_r_threshold);
    }
    // Bound whatever the mapping says: if the mapping puts Start on the Back button, that button
    // drives both kActStart and kActBack.
    for (const ExtraButton& e : kExtraButtons)
      add(s.gamepad_source, binding::GamepadButtonInput{e.button}, action(e.action), 0, 1);
  }
  if (s.keyboard_enabled) {
    for (const ButtonMapping& m : s.keyboard_buttons) {
      const ActionId id = action_for_button(m.pad_button);
      uint64_t source = 0;
      binding::Input input;
      if (id != 0 && key_input(m.native, keyboard, mouse, &source, &input)) add(source, input, id, 0, 1);
    }
    for (const KeyAxisMapping& m : s.keyboard_axes) {
      // Keys need no dead zone, so the zones go in as 0 and only the action and the sign of the
      // scale are used.
      const AxisAction a = axis_action(m.pad_axis, 0, 0);
      uint64_t source = 0;
      binding::Input input;
      if (a.action != 0 && key_input(m.key, keyboard, mouse, &source, &input)) add(source, input, a.action, 0, a.scale);
    }
  }
  // With neither gamepad nor keyboard this is an empty set, not a null pointer.
  return set;
}

}  // namespace corvane::pad
