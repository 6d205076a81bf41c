// Pad actions and the binding set of one port, built from hand-made snapshots.
#include "platform/input/pad_actions.h"

#include <gtest/gtest.h>

namespace corvane::pad {
namespace {

using binding::Binding;
using binding::GamepadAxisInput;
using binding::GamepadButtonInput;
using binding::KeyInput;
using binding::MouseButtonInput;

// The three ids differ, so a binding's source alone tells which device it reads.
constexpr uint64_t kKeyboard = 1, kMouse = 2, kPad = 9;

// Leaves the keyboard part of the snapshot at its default, which is off, so the sets built from it
// hold gamepad bindings only. Tests change single fields of the result before they build a set.
PortSnapshot gamepad_snapshot() {
  PortSnapshot s;
  s.gamepad_source = kPad;
  s.gamepad_buttons = default_gamepad_buttons(1, 0);
  s.gamepad_axes = default_gamepad_axes();
  s.dead_zones = DeadZones{};
  return s;
}

// Keeps the order of the set, so the tests can address the first and second binding of an action
// by index. It returns copies, which lets a caller pass a temporary set.
std::vector<Binding> of(const binding::SharedBindingSet& set, binding::ActionId id) {
  std::vector<Binding> out;
  for (const Binding& b : set->bindings)
    if (b.action == id) out.push_back(b);
  return out;
}

// Ids are handed out from 1 in the order of the standard actions, and 0 is left over as the answer
// for a refused registration. Registering a known name again with its own kind gives back the id
// it already has.
TEST(PadActions, StandardActionsHaveFixedIdsAndKinds) {
  const auto& ids = action_names();
  ASSERT_EQ(ids.size(), size_t(kStandardActionCount));
  for (int i = 0; i < kStandardActionCount; ++i) EXPECT_EQ(ids[size_t(i)], binding::ActionId(i + 1));
  EXPECT_EQ(binding::register_action("corvane.pad.a", binding::kDigital), 1u);
  EXPECT_EQ(binding::register_action("corvane.pad.a", binding::kAnalog), 0u) << "the other kind";
  EXPECT_EQ(binding::action_kind(1), uint32_t{binding::kDigital});
  EXPECT_EQ(binding::register_action("", binding::kDigital), 0u);
  EXPECT_EQ(binding::action_kind(action(kActLeftX)), uint32_t{binding::kAnalog});
  EXPECT_EQ(binding::action_kind(action(kActTriggerR)), uint32_t{binding::kAnalog});
  EXPECT_EQ(binding::action_kind(action(kActBack)), uint32_t{binding::kDigital});
  // An id that names no action, whether 0 or far past the end, reads as analog and does not fail.
  EXPECT_EQ(binding::action_kind(0), uint32_t{binding::kAnalog});
  EXPECT_EQ(binding::action_kind(100000), uint32_t{binding::kAnalog});
}

TEST(PadActions, ButtonBitsAndAxesName) {
  struct Case {
    uint16_t bit;
    binding::ActionId id;
  };
  // Only a value with exactly one known bit names an action. 0x0003 holds two known bits and gives
  // 0, as do the unassigned bits 0x0080 and 0x2000.
  const Case buttons[] = {{0x0001, 11}, {0x0002, 12}, {0x0004, 10}, {0x0008, 9}, {0x0010, 5}, {0x0020, 8},
                          {0x0040, 7},  {0x0100, 1},  {0x0200, 2},  {0x0400, 3}, {0x0800, 4}, {0x1000, 6},
                          {0, 0},       {0x0080, 0},  {0x0003, 0},  {0x2000, 0}};
  for (const Case& c : buttons) EXPECT_EQ(action_for_button(c.bit), c.id) << c.bit;
  struct AxisCase {
    uint16_t axis;
    StandardAction action;
    float scale, zone;
  };
  // Two pad axes share each stick action, and the scale gives the sign: axis 0 is left X with
  // scale 1, axis 1 the same action with -1. The triggers have one axis each and no dead zone.
  const AxisCase axes[] = {{0, kActLeftX, 1, 0.1f},   {1, kActLeftX, -1, 0.1f},  {3, kActLeftY, -1, 0.1f},
                           {4, kActRightX, 1, 0.2f},  {7, kActRightY, -1, 0.2f}, {8, kActTriggerL, 1, 0},
                           {9, kActTriggerR, 1, 0}};
  for (const AxisCase& c : axes) {
    // The two zones differ so that a mix-up of the left and right stick would show.
    const AxisAction a = axis_action(c.axis, 0.1f, 0.2f);
    EXPECT_EQ(a.action, action(c.action)) << c.axis;
    EXPECT_EQ(a.scale, c.scale) << c.axis;
    EXPECT_EQ(a.dead_zone, c.zone) << c.axis;
  }
  // Pad axes run from 0 to 9, so 10 is the first value without an action.
  EXPECT_EQ(axis_action(10, 0.1f, 0.2f).action, 0u);
}

TEST(PadBindingSet, GamepadMappingWithTriggersAndExtraButtons) {
  PortSnapshot s = gamepad_snapshot();
  // Buttons are numbered 0 to 25, which makes 26 the first code that must be dropped. Entry 1
  // belongs to B, and the A entry beside it must survive.
  s.gamepad_buttons[1].native = 26;  // no such SDL button: no binding
  const auto set = build_binding_set(s, kKeyboard, kMouse);
  EXPECT_TRUE(of(set, action(kActB)).empty());
  ASSERT_EQ(of(set, action(kActA)).size(), 1u);
  EXPECT_EQ(of(set, action(kActA))[0].input, binding::Input(GamepadButtonInput{0}));

  // L has no button on a standard gamepad: the left trigger's travel stands in for it.
  const auto l = of(set, action(kActL));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].input, binding::Input(GamepadAxisInput{4, binding::kPositiveHalf}));
  // The threshold is the stored value plus one, divided by the full travel of 32767. The dead zone
  // stays 0, so the threshold alone decides when the trigger counts as L.
  EXPECT_FLOAT_EQ(l[0].threshold, 31151.0f / 32767.0f);
  EXPECT_EQ(l[0].dead_zone, 0.0f);

  const auto left_x = of(set, action(kActLeftX));
  // One binding for each direction of the stick, positive first.
  ASSERT_EQ(left_x.size(), 2u);
  EXPECT_EQ(left_x[1].input, binding::Input(GamepadAxisInput{0, binding::kNegativeHalf}));
  EXPECT_EQ(left_x[1].scale, -1.0f);
  // Unlike the trigger threshold, a dead zone is scaled without adding one.
  EXPECT_FLOAT_EQ(left_x[1].dead_zone, 8000.0f / 32767.0f);
  EXPECT_EQ(of(set, action(kActTriggerL))[0].dead_zone, 0.0f);

  // The extra buttons come last, in their fixed order.
  const Binding& last = set->bindings.back();
  // The fixed order is not the order of the button numbers: the touchpad, button 20, comes after
  // button 25.
  EXPECT_EQ(last.action, action(kActTouchpad));
  EXPECT_EQ(last.input, binding::Input(GamepadButtonInput{20}));
  EXPECT_EQ(of(set, action(kActMisc6))[0].input, binding::Input(GamepadButtonInput{25}));
}

TEST(PadBindingSet, TriggerButtonsZonesAndAxisButtons) {
  PortSnapshot s = gamepad_snapshot();
  s.gamepad_buttons[6].native = 9;  // L on the left shoulder: no emulated L
  // The largest value the 16-bit field can hold. Adding one within 16 bits would wrap to 0, so the
  // sum has to be formed in a wider type and then capped at 1.
  s.dead_zones.trigger_r_threshold = 65535;
  s.dead_zones.use_dead_zones = false;
  // The fields are native axis, direction, native button and pad axis. The direction of -1 belongs
  // to the unusable axis, so the button that replaces it still pushes up with scale 1.
  s.gamepad_axes[2] = {9, -1, 5, kStickUp};  // axis 9 is none: its button 5 stands in
  auto set = build_binding_set(s, kKeyboard, kMouse);
  ASSERT_EQ(of(set, action(kActL)).size(), 1u);
  EXPECT_EQ(of(set, action(kActL))[0].input, binding::Input(GamepadButtonInput{9}));
  EXPECT_EQ(of(set, action(kActR))[0].threshold, 1.0f) << "65535 + 1 is beyond full travel";
  for (const Binding& b : of(set, action(kActLeftX))) EXPECT_EQ(b.dead_zone, 0.0f);
  const auto up = of(set, action(kActLeftY));
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].input, binding::Input(GamepadButtonInput{5}));
  EXPECT_EQ(up[0].scale, 1.0f);

  // With a stored 0 the added one still leaves a threshold above zero: (0 + 1) / 32767.
  s.dead_zones.trigger_r_threshold = 0;
  set = build_binding_set(s, kKeyboard, kMouse);
  EXPECT_FLOAT_EQ(of(set, action(kActR))[0].threshold, 1.0f / 32767.0f);
  // With emulation off and no button of its own, R gets no binding at all.
  s.dead_zones.emulate_trigger_buttons = false;
  EXPECT_TRUE(of(build_binding_set(s, kKeyboard, kMouse), action(kActR)).empty());
}

TEST(PadBindingSet, KeyboardKeysAndMouseButtons) {
  PortSnapshot s;
  EXPECT_TRUE(build_binding_set(s, kKeyboard, kMouse)->bindings.empty()) << "no gamepad, no keyboard";
  // The default port has no key bound, so each binding in the set comes from an entry changed
  // below.
  const KeyboardPortBindings k = default_keyboard_port();
  s.keyboard_buttons = k.buttons;
  s.keyboard_axes = k.axes;
  s.keyboard_buttons[0].native = 27;  // A on X
  // Mouse buttons are stored as negative codes, with -1 kept for "unbound": code n means button -n
  // - 1, so -2 is button 1 and -6 is button 5. -7 would be button 6, which is not accepted.
  s.keyboard_buttons[1].native = -2;  // B on the left mouse button
  s.keyboard_buttons[2].native = -6;  // X on mouse button 5
  s.keyboard_buttons[3].native = -7;  // nothing
  s.keyboard_axes[kStickLeft].key = 80;
  EXPECT_TRUE(build_binding_set(s, kKeyboard, kMouse)->bindings.empty()) << "the keyboard is off";
  s.keyboard_enabled = true;
  const auto set = build_binding_set(s, kKeyboard, kMouse);
  // Three buttons and one axis key: the entry with -7 leaves no gap, and the axis keys follow the
  // buttons.
  ASSERT_EQ(set->bindings.size(), 4u);
  EXPECT_EQ(set->bindings[0].source, kKeyboard);
  EXPECT_EQ(set->bindings[0].input, binding::Input(KeyInput{27}));
  EXPECT_EQ(set->bindings[1].source, kMouse);
  EXPECT_EQ(set->bindings[1].input, binding::Input(MouseButtonInput{1}));
  EXPECT_EQ(set->bindings[2].input, binding::Input(MouseButtonInput{5}));
  EXPECT_EQ(set->bindings[3].action, action(kActLeftX));
  EXPECT_EQ(set->bindings[3].scale, -1.0f);
  EXPECT_EQ(set->bindings[3].dead_zone, 0.0f);
}

}  // namespace
}  // namespace corvane::pad
