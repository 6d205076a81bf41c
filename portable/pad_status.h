// One controller port's status as the host hands it to the PAD natives, and the controller's
// button bits: plain data shared by the natives, the host's read hook, the status computation
// of the input module and the platform's bindings files. Header only; any thread.
#pragma once
#include <cstdint>

namespace zarn::pad {

inline constexpr int kPortCount = 4;

// Controller button bits, as the guest record carries them.
inline constexpr uint16_t kButtonLeft = 0x0001;
inline constexpr uint16_t kButtonRight = 0x0002;
inline constexpr uint16_t kButtonDown = 0x0004;
inline constexpr uint16_t kButtonUp = 0x0008;
inline constexpr uint16_t kButtonZ = 0x0010;
inline constexpr uint16_t kButtonR = 0x0020;
inline constexpr uint16_t kButtonL = 0x0040;
inline constexpr uint16_t kButtonA = 0x0100;
inline constexpr uint16_t kButtonB = 0x0200;
inline constexpr uint16_t kButtonX = 0x0400;
inline constexpr uint16_t kButtonY = 0x0800;
inline constexpr uint16_t kButtonStart = 0x1000;

struct PadStatus {
  uint16_t buttons = 0;
  int8_t stick_x = 0, stick_y = 0;    // -127..127, right and up positive
  int8_t cstick_x = 0, cstick_y = 0;
  uint8_t trigger_l = 0, trigger_r = 0;  // travel 0..255
  uint8_t analog_a = 0, analog_b = 0;    // the host always delivers 0
  bool operator==(const PadStatus&) const = default;
};

}  // namespace zarn::pad
