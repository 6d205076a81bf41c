// The user's controller port preferences (controller_ports.dat): for each of the four ports,
// no preference, "keep this port free of gamepads", or "put this controller here" (by SDL GUID
// and serial), and how well an open gamepad matches a preference. The file is only read.
// Pure functions; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::gamepad {

enum PreferenceKind : uint8_t { kNoPreference = 0, kKeepFree = 1, kPreferred = 2 };

struct PortPreference {
  uint8_t kind = kNoPreference;
  std::string guid;    // SDL GUID text
  std::string serial;
  bool operator==(const PortPreference&) const = default;
};

struct PortPreferences {
  std::array<PortPreference, 4> ports;
  // Read from version 3 files; nothing uses them.
  uint16_t rumble_low = 0x8000, rumble_high = 0x8000;
  bool any() const;
  bool operator==(const PortPreferences&) const = default;
};

inline constexpr char kPortPreferencesFile[] = "controller_ports.dat";
inline constexpr size_t kMaxPreferenceText = 256;
// The longest valid file: magic, version, four entries with the longest strings, the rumble
// pair. Bytes after it are never read.
inline constexpr size_t kMaxPortPreferencesBytes = 8 + 4 * (1 + 2 * (4 + kMaxPreferenceText)) + 4;

// The file's preferences; none when it is not a whole, valid file.
std::optional<PortPreferences> parse_port_preferences(std::span<const uint8_t> bytes);

// A serial without '-' and ':', 'A' to 'Z' lowered.
std::string normalised_serial(std::string_view serial);
// Neither empty and equal once normalised.
bool same_serial(std::string_view a, std::string_view b);

// How well a gamepad (its GUID text and serial) matches a preference: 2 exactly (the GUID, and
// the serial when the preference has one), 1 the same serial on a device with the same USB ids,
// 0 not at all.
int preference_score(const PortPreference& preference, const std::string& guid, const std::string& serial);
// The gamepad a preferred port takes among candidates scored in table order: the first exact
// match, else the first close one (score 1); -1 when none matches.
int preferred_candidate(std::span<const int> scores);

}  // namespace corvane::gamepad
