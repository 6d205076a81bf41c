// One port's action values over a binding set, driven by router events built by hand.
#include "platform/input/pad_layer.h"

#include <gtest/gtest.h>

namespace corvane::pad {
namespace {

using binding::ActionChange;
using binding::ActionState;
using input::Event;
using input::SourceRef;

// The ids only need to differ: bindings and held state are matched by source id.
const SourceRef kKeyboard{1, input::kKeyboardSource, 0};
const SourceRef kMouse{2, input::kMouseSource, 0};
const SourceRef kPad{9, input::kGamepadSource, 0};

Event key(uint32_t scancode, bool down, bool repeat = false) {
  return {kKeyboard, 1, input::KeyEvent{scancode, 0, 0, down, repeat}};
}
Event stick(int32_t axis, float value) { return {kPad, 1, input::GamepadAxisEvent{axis, value}}; }

class ActionStateTest : public ::testing::Test {
 protected:
  // default_keyboard_port leaves every key unbound, so the four codes set below are the only keys
  // and mouse buttons bound; the gamepad keeps its default buttons and axes.
  void SetUp() override {
    PortSnapshot s;
    s.gamepad_source = kPad.id;
    s.gamepad_buttons = default_gamepad_buttons(1, 0);
    s.gamepad_axes = default_gamepad_axes();
    s.keyboard_enabled = true;
    const KeyboardPortBindings k = default_keyboard_port();
    s.keyboard_buttons = k.buttons;
    s.keyboard_axes = k.axes;
    s.keyboard_buttons[0].native = 27;   // A on X
    s.keyboard_buttons[1].native = -2;   // B on the left mouse button
    s.keyboard_axes[kStickRight].key = 79;
    s.keyboard_axes[kStickLeft].key = 80;
    state_.rebind(build_binding_set(s, kKeyboard.id, kMouse.id));
  }
  ActionState state_;
};

// Scancode 27 drives a digital binding from 0 to 1 and back. The repeat leaves the stored value at
// 1, so no change is reported, and code -2 in the setup stands for mouse button 1.
TEST_F(ActionStateTest, KeysAndButtonsPressDigitalActionsOnce) {
  const binding::ActionId a = action(kActA);
  const ActionState::Result down = state_.handle_event(key(27, true));
  EXPECT_EQ(down.actions, std::vector<binding::ActionId>{a});
  EXPECT_EQ(down.changes, (std::vector<ActionChange>{{a, 0, 1, false}}));
  EXPECT_TRUE(state_.handle_event(key(27, true, true)).changes.empty()) << "a repeat changes nothing";
  EXPECT_EQ(state_.handle_event(key(27, false)).changes, (std::vector<ActionChange>{{a, 1, 0, false}}));
  EXPECT_TRUE(state_.handle_event(key(28, true)).actions.empty()) << "an unbound key";

  input::PointerEvent press;
  press.state = input::kPointerDown;
  press.button = 1;
  EXPECT_EQ(state_.handle_event({kMouse, 1, press}).changes,
            (std::vector<ActionChange>{{action(kActB), 0, 1, false}}));
}

// An analog action sums its bindings. With 79 held the value is 1; adding 80 gives 1 + -1 = 0,
// which is reported as an ordinary change, not a reset. Releasing 79 then leaves -1, which shows
// that both keys were still tracked while the sum was 0.
TEST_F(ActionStateTest, OppositeKeysCancelOnAnAnalogAction) {
  const binding::ActionId x = action(kActLeftX);
  state_.handle_event(key(79, true));
  EXPECT_EQ(state_.current(x), 1.0f);
  const auto both = state_.handle_event(key(80, true));
  EXPECT_EQ(both.changes, (std::vector<ActionChange>{{x, 1, 0, false}}));
  EXPECT_EQ(state_.action_value(x), 0.0f);
  state_.handle_event(key(79, false));
  EXPECT_EQ(state_.current(x), -1.0f);
}

TEST_F(ActionStateTest, StickDeadZoneAndTriggerThreshold) {
  const binding::ActionId x = action(kActLeftX), l = action(kActL), tl = action(kActTriggerL);
  struct Case {
    int32_t axis;
    float value;
    binding::ActionId action;
    float expected;
  };
  const Case cases[] = {
      {0, 0.24f, x, 0.0f},    // inside 8000/32767 = 0.2442
      {0, 0.25f, x, 0.25f},   // outside, on the positive half
      {0, -0.5f, x, -0.5f},   // the negative half, scaled by -1
      {4, 0.95f, l, 0.0f},    // below 31151/32767 = 0.95068
      {4, 0.95f, tl, 0.95f},  // the analog trigger has no zone
      {4, 0.951f, l, 1.0f},
  };
  // The cases share one ActionState, so their order matters. Moving axis 0 from 0.25 to -0.5 gives
  // -0.5 only if the positive half's binding is cleared too; were it left, the sum would be 0.25 +
  // -0.5 = -0.25.
  for (const Case& c : cases) {
    state_.handle_event(stick(c.axis, c.value));
    EXPECT_FLOAT_EQ(state_.current(c.action), c.expected) << c.axis << " at " << c.value;
  }
}

TEST_F(ActionStateTest, ReleaseAllAndRemovalResetWhatTheSourceHeld) {
  const binding::ActionId a = action(kActA), x = action(kActLeftX);
  state_.handle_event(key(27, true));
  state_.handle_event(stick(0, 0.5f));
  const auto cancel = state_.handle_event({kKeyboard, 1, input::CancelEvent{}});
  EXPECT_EQ(cancel.changes, (std::vector<ActionChange>{{a, 1, 0, true}})) << "the gamepad's stick stays";
  EXPECT_EQ(state_.current(x), 0.5f);
  // An added event returns before touching any state, so the stick's 0.5 is still there for the
  // removal to report as the old value.
  EXPECT_TRUE(state_.handle_event({kPad, 1, input::SourceStateEvent{input::kSourceAdded}}).changes.empty());
  const auto removed = state_.handle_event({kPad, 1, input::SourceStateEvent{input::kSourceRemoved}});
  EXPECT_EQ(removed.changes, (std::vector<ActionChange>{{x, 0.5f, 0, true}}));

  // The cancel cleared the key, so pressing it again counts as new. The stick's action went with
  // the gamepad, which leaves A as the one entry rebind has to reset.
  state_.handle_event(key(27, true));
  const auto rebound = state_.rebind(nullptr);
  EXPECT_EQ(rebound, (std::vector<ActionChange>{{a, 1, 0, true}}));
  EXPECT_TRUE(state_.handle_event(key(27, false)).changes.empty()) << "an empty set binds nothing";
}

}  // namespace
}  // namespace corvane::pad
