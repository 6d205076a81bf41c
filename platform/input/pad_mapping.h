// The platform layer's own controller mapping records: what a gamepad's mapping file and the
// keyboard bindings file hold (buttons and axes of one controller port, dead zones, rumble
// strengths), and their defaults. Plain values and pure functions; any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "portable/pad_status.h"

namespace corvane::pad {

inline constexpr int kPortCount = 4;
inline constexpr int kMappedButtons = 12;
inline constexpr int kMappedAxes = 10;
inline constexpr int32_t kNoNative = -1;  // no SDL button or key bound
inline constexpr uint16_t kDefaultRumble = 0x7FFF;

// Controller axes of both files, in their fixed order.
enum PadAxis : uint16_t {
  kStickRight = 0, kStickLeft, kStickUp, kStickDown, kCstickRight, kCstickLeft, kCstickUp, kCstickDown,
  kTriggerL, kTriggerR,
};

// One controller button bound to a native input (an SDL gamepad button, or a key code).
struct ButtonMapping {
  int32_t native = 0;
  uint16_t pad_button = 0;  // one controller button bit
  bool operator==(const ButtonMapping&) const = default;
};

// One controller axis half bound to an SDL gamepad axis half, or to a button when the axis
// number is not 0 to 5.
struct AxisMapping {
  int32_t native_axis = 0;
  int32_t direction = 0;  // -1 negative half, else positive
  int32_t native_button = 0;
  uint16_t pad_axis = 0;
  bool operator==(const AxisMapping&) const = default;
};

// A mapping file's 10-byte dead-zone block.
struct DeadZones {
  bool emulate_trigger_buttons = true;
  bool use_dead_zones = true;
  uint16_t stick_zone = 8000;
  uint16_t cstick_zone = 8000;
  uint16_t trigger_l_threshold = 31150;
  uint16_t trigger_r_threshold = 31150;
  bool operator==(const DeadZones&) const = default;
};

using ButtonMappings = std::array<ButtonMapping, kMappedButtons>;
using AxisMappings = std::array<AxisMapping, kMappedAxes>;

// Key codes of the keyboard file: 0..511 an SDL scancode, -1 none, -2..-6 mouse buttons 1..5.
struct KeyAxisMapping {
  int32_t key = kNoNative;
  uint16_t pad_axis = 0;
  bool operator==(const KeyAxisMapping&) const = default;
};
inline constexpr int32_t kFirstMouseCode = -2, kLastMouseCode = -6;

struct KeyboardPortBindings {
  ButtonMappings buttons;
  std::array<KeyAxisMapping, kMappedAxes> axes;
  bool enabled = false;
  bool operator==(const KeyboardPortBindings&) const = default;
};
using KeyboardBindings = std::array<KeyboardPortBindings, kPortCount>;

// The controller button bits in the files' order: A, B, X, Y, START, Z, L, R, up, down, left,
// right.
inline constexpr std::array<uint16_t, kMappedButtons> kFileButtonOrder = {
    zarn::pad::kButtonA,  zarn::pad::kButtonB,  zarn::pad::kButtonX,    zarn::pad::kButtonY,
    zarn::pad::kButtonStart, zarn::pad::kButtonZ, zarn::pad::kButtonL,  zarn::pad::kButtonR,
    zarn::pad::kButtonUp, zarn::pad::kButtonDown, zarn::pad::kButtonLeft, zarn::pad::kButtonRight};

// Every key unbound, bits and axes in order, not enabled.
KeyboardPortBindings default_keyboard_port();
// The default buttons of a gamepad by SDL 3 type and USB product.
ButtonMappings default_gamepad_buttons(int32_t sdl_type, uint16_t product);
AxisMappings default_gamepad_axes();

}  // namespace corvane::pad
