// The layout of the SDK's 12-byte guest status record, the enabled-ports mask and the host's
// PAD hooks, over the status and button bits the host and the platform share
// (portable/pad_status.h). Plain data.
#pragma once
#include <cstdint>

#include "portable/pad_status.h"

namespace zarn::pad {

// The twelve controller button bits: 0x0080 and 0x2000 upwards never reach the guest.
inline constexpr uint16_t kGuestButtonMask = 0x1F7F;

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
