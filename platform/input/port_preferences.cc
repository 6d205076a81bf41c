/*
 * Reads the port preference file and scores gamepads against it. parse_port_preferences takes the
 * fields in file order and gives up at the first bad one, so a caller gets a complete record or
 * none. preference_score rates one gamepad against one port's entry, and preferred_candidate picks
 * an index from such scores.
 */
#include "platform/input/port_preferences.h"

#include "platform/input/file_fields.h"
#include "platform/sdl/sdl_input.h"
#include "portable/ascii_case.h"

namespace corvane::gamepad {
namespace {

constexpr uint32_t kMagic = 0x54525043;  // "CPRT"
constexpr uint32_t kFirstVersion = 2, kRumbleVersion = 3;

// The length is checked before any text is read, so a damaged length such as 0xFFFFFF00 is refused
// at once; 256 passes and 257 doesn't.
bool read_text(input::FileFields& f, std::string* out) {
  uint32_t length = 0;
  return f.u32(&length) && length <= kMaxPreferenceText && f.text(length, out);
}

}  // namespace

bool PortPreferences::any() const {
  for (const PortPreference& p : ports)
    if (p.kind != kNoPreference) return true;
  return false;
}

std::optional<PortPreferences> parse_port_preferences(std::span<const uint8_t> bytes) {
  input::FileFields f(bytes);
  uint32_t magic = 0, version = 0;
  if (!f.u32(&magic) || magic != kMagic || !f.u32(&version)) return std::nullopt;
  if (version != kFirstVersion && version != kRumbleVersion) return std::nullopt;
  PortPreferences out;
  for (PortPreference& p : out.ports) {
    if (!f.u8(&p.kind) || p.kind > kPreferred) return std::nullopt;
    if (!read_text(f, &p.guid) || !read_text(f, &p.serial)) return std::nullopt;
  }
  if (version == kRumbleVersion && (!f.u16(&out.rumble_low) || !f.u16(&out.rumble_high))) return std::nullopt;
  return out;
}

std::string normalised_serial(std::string_view serial) {
  std::string out;
  for (char c : serial) {
    if (c == '-' || c == ':') continue;
    out += zarn::sys::lower_ascii(c);
  }
  return out;
}

bool same_serial(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && normalised_serial(a) == normalised_serial(b);
}

int preference_score(const PortPreference& preference, const std::string& guid, const std::string& serial) {
  if (preference.guid.empty()) return 0;
  // An equal GUID settles the score here: a wanted serial that differs gives 0, never the close
  // score of 1.
  if (preference.guid == guid) return preference.serial.empty() || same_serial(preference.serial, serial) ? 2 : 0;
  if (!same_serial(preference.serial, serial)) return 0;
  uint16_t want_vendor = 0, want_product = 0, vendor = 0, product = 0;
  sdl::guid_vendor_product(preference.guid, &want_vendor, &want_product);
  sdl::guid_vendor_product(guid, &vendor, &product);
  // An id of 0 never matches, so two GUIDs that yield no ids don't count as the same device.
  return want_vendor != 0 && want_vendor == vendor && want_product != 0 && want_product == product ? 1 : 0;
}

int preferred_candidate(std::span<const int> scores) {
  int close = -1;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] == 2) return int(i);
    // Kept, not returned, since an exact match may follow: scores of 1, 0, 2 give index 2.
    if (scores[i] == 1 && close < 0) close = int(i);
  }
  return close;
}

}  // namespace corvane::gamepad
