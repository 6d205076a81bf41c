// The built-in defaults, the section merge and the status computation on small hand-made
// keyboard and gamepad states.
#include "platform/input/bindings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/input/pad_compute.h"

namespace {

using zarn::pad::PadStatus;

// The scancodes that kDefaultKeys assigns: the arrows to the main stick, Q and W to the L and R
// clicks, A to the analog left trigger and X to the A button. Changing those defaults changes what
// the cases below mean.
constexpr int16_t kUp = 82, kDown = 81, kLeft = 80, kRight = 79, kQ = 20, kA = 4, kW = 26, kX = 27;
constexpr int kKeyCount = 512;

// One byte per scancode, nonzero while held. state() points into the vector, so a Keys object must
// outlive the KeyboardState taken from it; the tests therefore keep it in a named variable.
struct Keys {
  std::vector<uint8_t> held = std::vector<uint8_t>(kKeyCount);
  KeyboardState state() const { return {held.data(), int(held.size())}; }
};
Keys keys(std::initializer_list<int> codes) {
  Keys k;
  for (int c : codes) k.held[size_t(c)] = 1;
  return k;
}

// The fields not named keep their defaults, so comparing a whole PadStatus also checks that
// nothing else was pressed or moved.
PadStatus stick(int8_t x, int8_t y) {
  PadStatus s;
  s.stick_x = x;
  s.stick_y = y;
  return s;
}
PadStatus triggers(uint16_t buttons, uint8_t l, uint8_t r) {
  PadStatus s;
  s.buttons = buttons;
  s.trigger_l = l;
  s.trigger_r = r;
  return s;
}

TEST(PadStatusComputation, NothingGivenReadsAllZero) {
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, nullptr, nullptr), PadStatus{});
  const ControlBindings kb = zarn_input_default_keyboard();
  // With every key down, any binding that was read by mistake would show up in the result.
  const Keys all_held = [] {
    Keys k;
    k.held.assign(kKeyCount, 1);
    return k;
  }();
  const KeyboardState ks = all_held.state();
  // Bindings without a state, and a state without bindings, press nothing.
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, nullptr, nullptr, nullptr), PadStatus{});
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, &ks, nullptr, nullptr), PadStatus{});
  // Claims a full length without an array: the null pointer has to be noticed, not just the count.
  KeyboardState no_array{nullptr, kKeyCount};
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, &no_array, nullptr, nullptr), PadStatus{});
}

TEST(PadStatusComputation, DefaultKeyboard) {
  const ControlBindings kb = zarn_input_default_keyboard();
  struct Case {
    const char* what;
    std::initializer_list<int> held;
    PadStatus expected;
  } cases[] = {
      {"right and up", {kRight, kUp}, stick(127, 127)},
      {"left and down", {kLeft, kDown}, stick(-127, -127)},
      {"opposite directions cancel", {kLeft, kRight, kUp}, stick(0, 127)},
      {"L click: its bit, and the trigger reads 180", {kQ}, triggers(zarn::pad::kButtonL, 180, 0)},
      {"analog trigger key: full travel, no bit", {kA}, triggers(0, 255, 0)},
      {"click wins over full travel", {kA, kQ}, triggers(zarn::pad::kButtonL, 180, 0)},
      {"R click and A", {kW, kX}, triggers(zarn::pad::kButtonR | zarn::pad::kButtonA, 0, 180)},
  };
  // Each case goes through the built-in keyboard bindings and compares the complete status, so a
  // click that lacked its trigger value, or a trigger value that brought a stray button bit, would
  // fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Keys k = keys(c.held);
    const KeyboardState ks = k.state();
    EXPECT_EQ(zarn_input_compute_pad_status(&kb, &ks, nullptr, nullptr), c.expected);
  }
}

TEST(PadStatusComputation, TwoHeldKeysOnOneDirectionStillReadFullTravel) {
  ControlBindings kb = zarn_input_default_keyboard();
  // X is still bound to the A button by default, so only stick_y is compared here.
  kb.inputs[kCmdStickUp] = {{kInputKey, kUp, 1}, {kInputKey, kX, 1}};
  const Keys k = keys({kUp, kX});
  const KeyboardState ks = k.state();
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, &ks, nullptr, nullptr).stick_y, 127);
  // With one of them pulling down, the sums still cancel to the sum of 2 - 1, clamped.
  const Keys k2 = keys({kUp, kX, kDown});
  const KeyboardState ks2 = k2.state();
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, &ks2, nullptr, nullptr).stick_y, 127);
}

TEST(PadStatusComputation, DefaultGamepadAxes) {
  // The default settings apply: stick dead zone 8000, trigger dead zone 0, trigger button
  // threshold 31151. The cases sit on these limits and one unit beside them. At 8001 the stick
  // reads 8001 / 32767 * 127 = 31; a value rescaled from the edge of the dead zone would still be
  // 0.
  const ControlBindings gp = zarn_input_default_gamepad({kSdlTypeStandard, 0, 0});
  struct Case {
    const char* what;
    int axis;
    int16_t value;
    PadStatus expected;
  } cases[] = {
      {"beyond the stick dead zone, not rescaled: 0.4883 x 127", kAxisLeftX, 16000, stick(62, 0)},
      {"exactly on the dead zone", kAxisLeftX, 8000, stick(0, 0)},
      {"just beyond it", kAxisLeftX, 8001, stick(31, 0)},
      {"-32768 clamps to -1", kAxisLeftX, -32768, stick(-127, 0)},
      {"y is down positive on SDL, up positive on the console", kAxisLeftY, -32767, stick(0, 127)},
      {"trigger at full travel: L bit, clicked value", kAxisTriggerL, 32767, triggers(zarn::pad::kButtonL, 180, 0)},
      {"trigger below the button threshold: 31150/32767 x 255", kAxisTriggerL, 31150, triggers(0, 242, 0)},
      {"trigger on the threshold presses", kAxisTriggerR, 31151, triggers(zarn::pad::kButtonR, 0, 180)},
      {"a negative trigger value reads as released", kAxisTriggerR, -20000, triggers(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state for each case, so no axis value carries over from the one before.
    GamepadState g;
    g.axes[c.axis] = c.value;
    EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &gp, &g), c.expected);
  }
  // Left and down together: the x axis keeps its sign, while SDL's positive y becomes negative,
  // which gives -127 on both.
  PadStatus cstick;
  cstick.cstick_x = -127;
  cstick.cstick_y = -127;
  GamepadState g;
  g.axes[kAxisRightX] = -32767;
  g.axes[kAxisRightY] = 32767;
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &gp, &g), cstick);
}

TEST(PadStatusComputation, DeadZonesAndThresholdsComeFromTheListingRecord) {
  // A stick half on a digital command: the button threshold decides, the dead zone plays no part.
  ControlBindings gp = zarn_input_default_gamepad({kSdlTypeStandard, 0, 0});
  gp.inputs[kCmdA] = {{kInputAxis, kAxisLeftX, 1}};
  // A dead zone of full travel would swallow every value below if it were applied to the digital
  // command. The stick commands still use it, so only the buttons are compared.
  gp.stick_dead_zone = kFullTravel;
  GamepadState g;
  // Exactly the default stick button threshold, which presses; 16383, one less, does not.
  g.axes[kAxisLeftX] = 16384;
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &gp, &g).buttons, zarn::pad::kButtonA);
  g.axes[kAxisLeftX] = 16383;
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &gp, &g).buttons, 0);

  // A threshold of 0 acts as 1/32767: any travel presses, none does not.
  gp.stick_button_threshold = 0;
  g.axes[kAxisLeftX] = 1;
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &gp, &g).buttons, zarn::pad::kButtonA);
  g.axes[kAxisLeftX] = 0;
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &gp, &g).buttons, 0);

  // The trigger dead zone cuts small travel; beyond it the value is used as it is.
  ControlBindings td = zarn_input_default_gamepad({kSdlTypeStandard, 0, 0});
  // 3000 lies below this and reads 0.
  td.trigger_dead_zone = 3277;  // 10 %
  g = GamepadState{};
  g.axes[kAxisTriggerL] = 3000;
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &td, &g).trigger_l, 0);
  // 6554 / 32767 * 255 = 51. Rescaling from the dead zone would give about 11 % of the travel, or
  // 28.
  g.axes[kAxisTriggerL] = 6554;  // 20 %: 51, not rescaled to (20 - 10) / 90
  EXPECT_EQ(zarn_input_compute_pad_status(nullptr, nullptr, &td, &g).trigger_l, 51);

  // The same axis listed in the keyboard record uses the keyboard record's (default) dead zone.
  ControlBindings kb;
  kb.inputs[kCmdStickRight] = {{kInputAxis, kAxisLeftX, 1}};
  // Copies the gamepad record only to strip it: all lists are cleared, then the left half of the
  // axis is bound with no dead zone. The keyboard record holds the right half, so the sign of the
  // axis value picks the record, and with it the dead zone, that is being tested.
  ControlBindings none_dz = gp;
  none_dz.inputs = {};
  none_dz.inputs[kCmdStickLeft] = {{kInputAxis, kAxisLeftX, -1}};
  none_dz.stick_dead_zone = 0;
  g = GamepadState{};
  g.axes[kAxisLeftX] = 6000;  // inside the keyboard record's 8000
  // 6000 is to the right, which only the keyboard record lists, and 6000 is less than 8000.
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, nullptr, &none_dz, &g).stick_x, 0);
  g.axes[kAxisLeftX] = -6000;  // the gamepad record lists the left half with no dead zone
  // -6000 / 32767 * 127 is about -23.3, which reads as -23.
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, nullptr, &none_dz, &g).stick_x, -23);
}

TEST(PadStatusComputation, InputsReadWhateverStateIsGivenWhicheverRecordListsThem) {
  // Each record binds a single input of the other device's kind, so the two expected buttons can
  // only come from crosswise reads.
  ControlBindings kb;  // a gamepad button among the keyboard's bindings
  kb.inputs[kCmdStart] = {{kInputButton, 6, 1}};
  ControlBindings gp;  // a key among the gamepad's bindings
  gp.inputs[kCmdB] = {{kInputKey, kX, 1}};
  GamepadState g;
  g.buttons[6] = 1;
  const Keys k = keys({kX});
  const KeyboardState ks = k.state();
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, &ks, &gp, &g).buttons, zarn::pad::kButtonStart | zarn::pad::kButtonB);
  // The same bindings with no states given press nothing.
  EXPECT_EQ(zarn_input_compute_pad_status(&kb, nullptr, &gp, nullptr).buttons, 0);
}

TEST(PadStatusComputation, CodesOutsideTheStatesNeverRead) {
  // Every code below 0 or at or beyond the state's size reads as released; the sanitizer tree
  // proves nothing is read outside the arrays.
  ControlBindings b;
  // Scancode 3 is the first one past a three-key array, whose last index is 2.
  b.inputs[kCmdA] = {{kInputKey, -1, 1}, {kInputKey, 3, 1}};
  // The button count and, on the next line, the axis count are the first invalid codes; the
  // extreme int16_t values catch arithmetic on a code before it is checked.
  b.inputs[kCmdB] = {{kInputButton, -1, 1}, {kInputButton, kGamepadButtonCount, 1}, {kInputButton, INT16_MIN, 1}};
  b.inputs[kCmdStickRight] = {{kInputAxis, -1, 1}, {kInputAxis, kGamepadAxisCount, 1}, {kInputAxis, INT16_MAX, 1}};
  b.inputs[kCmdX] = {{7, 0, 1}};  // no such kind
  std::vector<uint8_t> three_keys(3, 1);
  KeyboardState ks{three_keys.data(), 3};
  GamepadState g;
  // Everything readable is active, so a bad code that was clamped or wrapped to a valid one would
  // press something instead of passing unnoticed.
  for (uint8_t& button : g.buttons) button = 1;
  for (int16_t& axis : g.axes) axis = 32767;
  EXPECT_EQ(zarn_input_compute_pad_status(&b, &ks, nullptr, &g), PadStatus{});
  std::vector<uint8_t> four_keys(4, 1);  // now scancode 3 is inside the array
  ks = {four_keys.data(), 4};
  // The bindings are unchanged and only the array grew, which shows that the length held scancode
  // 3 back before. The -1 in the same list still does no harm.
  EXPECT_EQ(zarn_input_compute_pad_status(&b, &ks, nullptr, nullptr).buttons, zarn::pad::kButtonA);
}

ControlInput button(int16_t code) { return {kInputButton, code, 1}; }
// Always the positive half, which is all that the trigger expectations below need.
ControlInput axis(int16_t code) { return {kInputAxis, code, 1}; }

TEST(GamepadDefaults, DependOnTypeAndDevice) {
  // The expected codes are written as plain numbers: button 1 is east, 2 west, 4 back, 9 and 10
  // the left and right shoulder; axes 4 and 5 are the triggers. Type 5 lies in the PlayStation
  // range. The adapter rows show that the ids alone decide the type index, while the L and R lists
  // also depend on the SDL type.
  struct Case {
    const char* what;
    GamepadIdentity id;
    InputList b, x, z, l, r;
    int type_index;
  } cases[] = {
      {"standard", {kSdlTypeStandard, 0, 0}, {button(1)}, {button(2)}, {button(10)}, {axis(4)}, {axis(5)}, kTypeOther},
      {"Xbox 360", {kSdlTypeXbox360, 0, 0}, {button(2)}, {button(1)}, {button(10)}, {axis(4)}, {axis(5)}, kTypeXbox},
      {"Xbox One", {kSdlTypeXboxOne, 0, 0}, {button(2)}, {button(1)}, {button(10)}, {axis(4)}, {axis(5)}, kTypeXbox},
      {"PlayStation 4", {5, 0x054C, 0x09CC}, {button(1)}, {button(2)}, {button(10)}, {axis(4)}, {axis(5)},
       kTypePlaystation},
      {"Switch Pro", {kSdlTypeSwitchPro, 0x057E, 0x2009}, {button(1)}, {button(2)}, {button(10)}, {axis(4)},
       {axis(5)}, kTypeSwitch},
      {"Switch Online GameCube controller", {kSdlTypeSwitchPro, 0x057E, 0x2073}, {button(2)}, {button(1)},
       {button(4)}, {button(9)}, {button(10)}, kTypeGamecube},
      // SDL 2 has no MISC3 and MISC4: a GameCube pad's L and R are its triggers past the click.
      {"GameCube type", {kSdlTypeGamecube, 0, 0}, {button(2)}, {button(1)}, {button(10)}, {axis(4)}, {axis(5)},
       kTypeGamecube},
      {"adapter id on another type: no L and R", {kSdlTypeStandard, 0x057E, 0x0337}, {button(1)}, {button(2)},
       {button(10)}, {}, {}, kTypeGamecube},
      {"adapter id with the GameCube type", {kSdlTypeGamecube, 0x057E, 0x0337}, {button(2)}, {button(1)},
       {button(10)}, {axis(4)}, {axis(5)}, kTypeGamecube},
      {"types above 11 never swap", {12, 0, 0}, {button(1)}, {button(2)}, {button(10)}, {axis(4)}, {axis(5)},
       kTypeOther},
      {"no type", {0, 0, 0}, {button(1)}, {button(2)}, {button(10)}, {axis(4)}, {axis(5)}, kTypeOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ControlBindings b = zarn_input_default_gamepad(c.id);
    EXPECT_EQ(b.inputs[kCmdB], c.b);
    EXPECT_EQ(b.inputs[kCmdX], c.x);
    EXPECT_EQ(b.inputs[kCmdZ], c.z);
    EXPECT_EQ(b.inputs[kCmdL], c.l);
    EXPECT_EQ(b.inputs[kCmdR], c.r);
    // The analog triggers stay on the axes for every device.
    EXPECT_EQ(b.inputs[kCmdTriggerL], InputList{axis(4)});
    EXPECT_EQ(b.inputs[kCmdTriggerR], InputList{axis(5)});
    // The section a device reads is checked next to its defaults, because the two are worked out
    // separately and can differ: the adapter on a standard type has unswapped B and X but still
    // uses the GameCube section.
    EXPECT_EQ(zarn_input_gamepad_type_index(c.id), c.type_index);
  }
}

// Fills [gamepad] and the PlayStation section with overlapping entries, then merges for two
// devices, so one configuration shows both the override and the fallback.
TEST(SectionMerge, PerTypeLinesWinAndListsReplaceWhole) {
  ControlsConfig config = zarn_input_empty_config();
  config.gamepad.inputs[kCmdB] = {button(3)};
  // Without this flag the list would be ignored, whatever it holds.
  config.gamepad.input_set[kCmdB] = true;
  config.gamepad.inputs[kCmdA] = {button(5), button(6)};
  config.gamepad.input_set[kCmdA] = true;
  config.gamepad.settings[kStickDeadZone] = 100;
  config.gamepad.setting_set[kStickDeadZone] = true;
  config.types[kTypePlaystation].input_set[kCmdB] = true;  // B = NONE for PlayStation only
  config.types[kTypePlaystation].settings[kStickDeadZone] = 200;
  config.types[kTypePlaystation].setting_set[kStickDeadZone] = true;

  const ControlBindings ps = zarn_input_merge_bindings(config, {5, 0, 0});
  EXPECT_TRUE(ps.inputs[kCmdB].empty());
  // The PlayStation section does not set A, so the two-button list from [gamepad] comes through
  // whole, with the default south button gone rather than added to it.
  EXPECT_EQ(ps.inputs[kCmdA], (InputList{button(5), button(6)}));
  EXPECT_EQ(ps.stick_dead_zone, 200);
  // The Xbox section is empty, so [gamepad] is the last layer that sets anything here.
  const ControlBindings xbox = zarn_input_merge_bindings(config, {kSdlTypeXboxOne, 0, 0});
  EXPECT_EQ(xbox.inputs[kCmdB], InputList{button(3)});
  EXPECT_EQ(xbox.stick_dead_zone, 100);
  EXPECT_EQ(xbox.inputs[kCmdX], InputList{button(1)});  // unset: the device's default

  // The keyboard takes only its own section.
  config.keyboard.inputs[kCmdStart] = {{kInputKey, 44, 1}};
  config.keyboard.input_set[kCmdStart] = true;
  // Starts from the defaults and changes Start alone. Comparing the whole record shows that
  // scancode 44 replaced the default key and that none of the gamepad entries above, the dead zone
  // of 100 included, reached the keyboard.
  ControlBindings expected = zarn_input_default_keyboard();
  expected.inputs[kCmdStart] = {{kInputKey, 44, 1}};
  EXPECT_EQ(zarn_input_keyboard_bindings(config), expected);
}

}  // namespace
