// One controller port's status as the host hands it to the PAD natives, the controller's
// button bits, and the layout of the SDK's 12-byte guest status record. Plain data shared by
// the natives, the host's read hook and the status computation of the input module.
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
// The twelve bits above: 0x0080 and 0x2000 upwards never reach the guest.
inline constexpr uint16_t kGuestButtonMask = 0x1F7F;

struct PadStatus {
  uint16_t buttons = 0;
  int8_t stick_x = 0, stick_y = 0;    // -127..127, right and up positive
  int8_t cstick_x = 0, cstick_y = 0;
  uint8_t trigger_l = 0, trigger_r = 0;  // travel 0..255
  uint8_t analog_a = 0, analog_b = 0;    // the host always delivers 0
  bool operator==(const PadStatus&) const = default;
};

// The guest record: an array of four at the address given to PADRead, port n at +12 n.
inline constexpr uint32_t kGuestStatusSize = 12;
inline constexpr uint32_t kGuestButtons = 0;   // big-endian 16-bit
inline constexpr uint32_t kGuestStickX = 2;    // then stick y, C-stick x and y, triggers L and R
inline constexpr uint32_t kGuestAnalogA = 8;
inline constexpr uint32_t kGuestAnalogB = 9;
inline constexpr uint32_t kGuestError = 10;    // 0 valid, -1 no controller; byte 11 is never written
inline constexpr int8_t kErrorNone = 0, kErrorNoController = -1;

// The enabled-ports mask and PADRead's result: bit 31 is port 0.
inline constexpr uint32_t port_bit(int port) { return 0x80000000u >> port; }
inline constexpr uint32_t kAllPorts = 0xF0000000u;

// The host's side: the read hook fills one port's status and says whether a controller is
// there; the rumble hook takes a motor command 0..3. One user value serves both.
using PadReadHook = uint8_t (*)(void* user, int port, PadStatus* out);
using PadRumbleHook = void (*)(void* user, int port, uint32_t command);

}  // namespace zarn::pad
