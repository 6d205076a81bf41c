// One port's controller status from its bindings and the live keyboard and gamepad state: the
// pure computation that every port read runs. Allocates nothing; any thread.
#pragma once
#include <cstdint>

#include "platform/input/bindings.h"
#include "portable/pad_status.h"

// One byte per SDL 3 scancode (non-zero = held); `keys` may be null.
struct KeyboardState {
  const uint8_t* keys = nullptr;
  int count = 0;
};

// One gamepad's live state in SDL 3's order: buttons 0..25 (non-zero = pressed), axes 0..5
// (sticks -32768..32767, y down positive; triggers 0..32767).
struct GamepadState {
  uint8_t buttons[kGamepadButtonCount] = {};
  int16_t axes[kGamepadAxisCount] = {};
};

// Each pair may be absent. Every listed input reads whatever state is given, whichever record
// lists it; dead zones and thresholds come from the record that lists the input. analog A and
// B are 0.
zarn::pad::PadStatus zarn_input_compute_pad_status(const ControlBindings* keyboard_bindings,
                                                   const KeyboardState* keyboard,
                                                   const ControlBindings* gamepad_bindings,
                                                   const GamepadState* gamepad);
