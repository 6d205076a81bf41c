/*
 * Builds the bindings for a keyboard or a gamepad in layers. A default set comes first, chosen for
 * gamepads by the device's identity, and sections of the configuration are then laid over it by
 * zarn_input_apply_section. Later layers win, so the order of the calls is the precedence. Nothing
 * is shared between calls: each result is a fresh value.
 */
#include "platform/input/bindings.h"

#include "portable/pad_status.h"

namespace {

using namespace zarn::pad;

// Indexed by Command, so the order must follow the enum up to the first analog command.
constexpr std::array<uint16_t, kFirstAnalogCommand> kCommandButtons = {
    kButtonA, kButtonB, kButtonX, kButtonY, kButtonZ, kButtonL, kButtonR, kButtonStart,
    kButtonUp, kButtonDown, kButtonLeft, kButtonRight,
};

// SDL 3 scancodes of the default keys (US QWERTY positions), in command order.
constexpr std::array<int16_t, kCommandCount> kDefaultKeys = {
    27 /* X */, 29 /* Z */, 6 /* C */, 22 /* S */, 7 /* D */, 20 /* Q */, 26 /* W */, 40 /* RETURN */,
    23 /* T */, 10 /* G */, 9 /* F */, 11 /* H */,
    82 /* UP */, 81 /* DOWN */, 80 /* LEFT */, 79 /* RIGHT */,
    12 /* I */, 14 /* K */, 13 /* J */, 15 /* L */,
    4 /* A */, 8 /* E */,
};

ControlInput key(int16_t code) { return {kInputKey, code, 1}; }
ControlInput button(int16_t code) { return {kInputButton, code, 1}; }
ControlInput axis(int16_t code, int8_t direction) { return {kInputAxis, code, direction}; }

// This pad reports the Switch Pro type, so the type alone cannot tell it apart; the product id
// decides.
bool gamecube_style(const GamepadIdentity& id) {
  return id.sdl_type == kSdlTypeSwitchPro && id.product == kGamecubeControllerProduct;
}
bool adapter_id(const GamepadIdentity& id) {
  return id.vendor == kNintendoVendor && id.product == kGamecubeAdapterProduct;
}

}  // namespace

uint16_t zarn_input_command_button(int command) {
  // Analog commands and indexes out of range both give 0, no button.
  return command >= 0 && command < kFirstAnalogCommand ? kCommandButtons[command] : 0;
}

// The default branch serves kStickButtonThreshold and also any index outside the enum, so a
// reference always comes back.
int32_t& ControlBindings::setting(int index) {
  switch (index) {
    case kStickDeadZone: return stick_dead_zone;
    case kCstickDeadZone: return cstick_dead_zone;
    case kTriggerDeadZone: return trigger_dead_zone;
    case kTriggerButtonThreshold: return trigger_button_threshold;
    default: return stick_button_threshold;
  }
}
// The cast is sound because the other overload only picks a field and writes nothing.
int32_t ControlBindings::setting(int index) const { return const_cast<ControlBindings*>(this)->setting(index); }

ControlBindings zarn_input_default_keyboard() {
  ControlBindings b;
  for (int c = 0; c < kCommandCount; ++c) b.inputs[c] = {key(kDefaultKeys[c])};
  return b;
}

ControlBindings zarn_input_default_gamepad(const GamepadIdentity& id) {
  const bool gc_style = gamecube_style(id);
  // On these devices B sits on the west button and X on the east one; on the others it is the
  // reverse.
  const bool swapped = gc_style || id.sdl_type == kSdlTypeXbox360 || id.sdl_type == kSdlTypeXboxOne ||
                       id.sdl_type == kSdlTypeGamecube;
  ControlBindings b;
  b.inputs[kCmdA] = {button(kSdlButtonSouth)};
  b.inputs[kCmdB] = {button(swapped ? kSdlButtonWest : kSdlButtonEast)};
  b.inputs[kCmdX] = {button(swapped ? kSdlButtonEast : kSdlButtonWest)};
  b.inputs[kCmdY] = {button(kSdlButtonNorth)};
  b.inputs[kCmdZ] = {button(gc_style ? kSdlButtonBack : kSdlButtonRightShoulder)};
  if (gc_style) {
    b.inputs[kCmdL] = {button(kSdlButtonLeftShoulder)};
    // A device with the adapter's ids but not the GameCube type falls through both branches: its L
    // and R lists stay empty, while the analog trigger commands below are still bound.
    b.inputs[kCmdR] = {button(kSdlButtonRightShoulder)};
  } else if (id.sdl_type == kSdlTypeGamecube || !adapter_id(id)) {
    // A GameCube pad's clicks would be SDL 3's MISC3 and MISC4, buttons that SDL 2 does not
    // have: the trigger pressed past its click point is what reaches L and R here.
    b.inputs[kCmdL] = {axis(kAxisTriggerL, 1)};
    b.inputs[kCmdR] = {axis(kAxisTriggerR, 1)};
  }
  b.inputs[kCmdStart] = {button(kSdlButtonStart)};
  b.inputs[kCmdDpadUp] = {button(kSdlButtonDpadUp)};
  b.inputs[kCmdDpadDown] = {button(kSdlButtonDpadDown)};
  b.inputs[kCmdDpadLeft] = {button(kSdlButtonDpadLeft)};
  b.inputs[kCmdDpadRight] = {button(kSdlButtonDpadRight)};
  b.inputs[kCmdStickUp] = {axis(kAxisLeftY, -1)};
  b.inputs[kCmdStickDown] = {axis(kAxisLeftY, 1)};
  b.inputs[kCmdStickLeft] = {axis(kAxisLeftX, -1)};
  b.inputs[kCmdStickRight] = {axis(kAxisLeftX, 1)};
  b.inputs[kCmdCstickUp] = {axis(kAxisRightY, -1)};
  b.inputs[kCmdCstickDown] = {axis(kAxisRightY, 1)};
  b.inputs[kCmdCstickLeft] = {axis(kAxisRightX, -1)};
  b.inputs[kCmdCstickRight] = {axis(kAxisRightX, 1)};
  b.inputs[kCmdTriggerL] = {axis(kAxisTriggerL, 1)};
  b.inputs[kCmdTriggerR] = {axis(kAxisTriggerR, 1)};
  return b;
}

int zarn_input_gamepad_type_index(const GamepadIdentity& id) {
  // Must come before the type ranges: a GameCube-style pad has the Switch Pro type and would
  // otherwise be filed under Switch.
  if (gamecube_style(id) || adapter_id(id)) return kTypeGamecube;
  const int32_t t = id.sdl_type;
  if (t == kSdlTypeXbox360 || t == kSdlTypeXboxOne) return kTypeXbox;
  if (t >= kSdlTypePs3 && t <= kSdlTypePs5) return kTypePlaystation;
  if (t >= kSdlTypeSwitchPro && t <= kSdlTypeJoyconPair) return kTypeSwitch;
  if (t == kSdlTypeGamecube) return kTypeGamecube;
  return kTypeOther;
}

ControlsConfig zarn_input_empty_config() { return ControlsConfig{}; }

// The set flags decide, not the contents: a command that is set with an empty list ends up bound
// to nothing, while an unset one keeps what the target had.
void zarn_input_apply_section(ControlBindings& target, const ControlSection& section) {
  for (int c = 0; c < kCommandCount; ++c) {
    if (section.input_set[c]) target.inputs[c] = section.inputs[c];
  }
  for (int s = 0; s < kSettingCount; ++s) {
    if (section.setting_set[s]) target.setting(s) = section.settings[s];
  }
}

ControlBindings zarn_input_keyboard_bindings(const ControlsConfig& config) {
  ControlBindings b = zarn_input_default_keyboard();
  zarn_input_apply_section(b, config.keyboard);
  return b;
}

ControlBindings zarn_input_merge_bindings(const ControlsConfig& config, const GamepadIdentity& id) {
  ControlBindings b = zarn_input_default_gamepad(id);
  zarn_input_apply_section(b, config.gamepad);
  // Applied last so it overrides [gamepad]: with a stick dead zone of 100 there and 200 in the
  // PlayStation section, a PlayStation pad gets 200 and an Xbox pad 100.
  zarn_input_apply_section(b, config.types[zarn_input_gamepad_type_index(id)]);
  return b;
}
