/*
 * Turns the bindings of one port and the live device state into the bytes of a controller status.
 * Each record's commands are walked in turn, and their inputs are read as values from 0 to 1.
 * Button commands set bits, while analog commands add up in sums that both records share. Only
 * then are opposite directions subtracted and rounded to bytes, so keyboard and gamepad can act on
 * the same stick together.
 */
#include "platform/input/pad_compute.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTravel = float(kFullTravel);
constexpr float kDigitalThreshold = 0.5f;  // keys and buttons
constexpr uint8_t kClickedTrigger = 180;   // a digital L or R reads as this much travel

// Codes come from a file: each is checked on both sides before it indexes a state array.
float input_value(const ControlInput& in, const KeyboardState* keyboard, const GamepadState* gamepad) {
  switch (in.kind) {
    case kInputKey:
      return keyboard && keyboard->keys && in.code >= 0 && in.code < keyboard->count && keyboard->keys[in.code] ? 1.f
                                                                                                              : 0.f;
    case kInputButton:
      return gamepad && in.code >= 0 && in.code < kGamepadButtonCount && gamepad->buttons[in.code] ? 1.f : 0.f;
    case kInputAxis: {
      if (!gamepad || in.code < 0 || in.code >= kGamepadAxisCount) return 0.f;
      const bool trigger = in.code == kAxisTriggerL || in.code == kAxisTriggerR;
      const float a = std::clamp(float(gamepad->axes[in.code]) / kTravel, trigger ? 0.f : -1.f, 1.f);
      // Each input covers one half of an axis and yields 0 to 1: an axis at -16384 gives about 0.5
      // for a negative direction and 0 for a positive one. A direction of 0 counts as negative.
      return in.direction > 0 ? std::max(a, 0.f) : std::max(-a, 0.f);
    }
    default:
      return 0.f;
  }
}

// Relies on the order of the analog commands: main stick, then C-stick, then triggers. A command
// added elsewhere would get the wrong zone.
int dead_zone_of(const ControlBindings& b, int command) {
  if (command < kCmdCstickUp) return b.stick_dead_zone;
  if (command < kCmdTriggerL) return b.cstick_dead_zone;
  return b.trigger_dead_zone;
}

float threshold_of(const ControlBindings& b, const ControlInput& in) {
  if (in.kind != kInputAxis) return kDigitalThreshold;
  const bool trigger = in.code == kAxisTriggerL || in.code == kAxisTriggerR;
  const float t = float(trigger ? b.trigger_button_threshold : b.stick_button_threshold) / kTravel;
  // The lower bound keeps a stored 0 from becoming a zero threshold; the upper one keeps a full
  // press able to reach it.
  return std::clamp(t, 1.f / kTravel, 1.f);
}

struct Sums {
  uint16_t buttons = 0;
  float analog[kCommandCount - kFirstAnalogCommand] = {};
};

void accumulate(const ControlBindings& b, const KeyboardState* keyboard, const GamepadState* gamepad, Sums& s) {
  for (int c = 0; c < kCommandCount; ++c) {
    for (const ControlInput& in : b.inputs[c]) {
      float v = input_value(in, keyboard, gamepad);
      if (c >= kFirstAnalogCommand) {
        // The zone is inclusive and nothing is rescaled behind it: with a zone of 8000, 8000 reads
        // as 0 and 8001 as 8001/32767. Keys and buttons skip it.
        if (in.kind == kInputAxis && float(dead_zone_of(b, c)) / kTravel >= std::fabs(v)) v = 0.f;
        s.analog[c - kFirstAnalogCommand] += std::clamp(v, -1.f, 1.f);
      } else if (v != 0.f && v >= threshold_of(b, in)) {
        s.buttons |= zarn_input_command_button(c);
      }
    }
  }
}

// Rounded half away from zero (std::round), so -128 never occurs.
int8_t stick_byte(float positive, float negative) {
  // Clamped after the subtraction, since a sum may exceed 1: 1.5 right against 1 left leaves 0.5,
  // which is 63.5 and rounds to 64.
  const float d = std::clamp(positive - negative, -1.f, 1.f);
  return int8_t(std::clamp(std::round(d * 127.f), -127.f, 127.f));
}
uint8_t trigger_byte(float sum) {
  return uint8_t(std::clamp(std::round(std::clamp(sum, -1.f, 1.f) * 255.f), 0.f, 255.f));
}

}  // namespace

zarn::pad::PadStatus zarn_input_compute_pad_status(const ControlBindings* keyboard_bindings,
                                                   const KeyboardState* keyboard,
                                                   const ControlBindings* gamepad_bindings,
                                                   const GamepadState* gamepad) {
  Sums s;
  if (gamepad_bindings) accumulate(*gamepad_bindings, keyboard, gamepad, s);
  if (keyboard_bindings) accumulate(*keyboard_bindings, keyboard, gamepad, s);
  auto sum = [&](int command) { return s.analog[command - kFirstAnalogCommand]; };
  zarn::pad::PadStatus out;
  out.buttons = s.buttons;
  out.stick_x = stick_byte(sum(kCmdStickRight), sum(kCmdStickLeft));
  out.stick_y = stick_byte(sum(kCmdStickUp), sum(kCmdStickDown));
  out.cstick_x = stick_byte(sum(kCmdCstickRight), sum(kCmdCstickLeft));
  out.cstick_y = stick_byte(sum(kCmdCstickUp), sum(kCmdCstickDown));
  // The button bit overrides the analog sum, so a trigger at full travel gives 180 and not 255
  // while its button is set.
  out.trigger_l = s.buttons & zarn::pad::kButtonL ? kClickedTrigger : trigger_byte(sum(kCmdTriggerL));
  out.trigger_r = s.buttons & zarn::pad::kButtonR ? kClickedTrigger : trigger_byte(sum(kCmdTriggerR));
  return out;
}
