/*
 * Turns three textual forms of scripted input into lists of entries, then overlays those entries
 * on pad or keyboard state. Entries are separated by ';', their fields by ':' and the names inside
 * a field by '+'. A malformed entry is dropped on its own, so the rest of the list still takes
 * effect. Parsing comes first; the apply functions are then given the current time, frame or read
 * number and change only what an active entry names. Frame and key entries also remember whether
 * they have been reported, so their lists are modified while being applied.
 */
#include "host/scripted_input.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/input/controls_text.h"
#include "platform/input/input_names.h"
#include "platform/input/split_text.h"
#include "portable/printable_text.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"

namespace {

using namespace zarn::pad;

// Full deflection is symmetric: both 127 and -127 fit in int8_t.
constexpr int8_t kFull = 127;

struct ButtonName {
  const char* name;
  uint16_t bits;
};
constexpr ButtonName kButtonNames[] = {
    {"A", kButtonA},   {"B", kButtonB},       {"X", kButtonX},   {"Y", kButtonY},         {"Z", kButtonZ},
    {"R", kButtonR},   {"L", kButtonL},       {"UP", kButtonUp}, {"DOWN", kButtonDown},   {"LEFT", kButtonLeft},
    {"RIGHT", kButtonRight}, {"START", kButtonStart},
};

enum StickByte { kStickX, kStickY, kCstickX, kCstickY };
// One name drives one axis to one end. The value must not be 0, because applying a frame entry
// treats 0 as "axis not scripted".
struct StickName {
  const char* name;
  StickByte byte;
  int8_t value;
};
constexpr StickName kStickNames[] = {
    {"SRIGHT", kStickX, kFull},  {"SLEFT", kStickX, -kFull},  {"SUP", kStickY, kFull},  {"SDOWN", kStickY, -kFull},
    {"CRIGHT", kCstickX, kFull}, {"CLEFT", kCstickX, -kFull}, {"CUP", kCstickY, kFull}, {"CDOWN", kCstickY, -kFull},
};

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid and must not be freed; nullptr means the name is not a stick direction.
const StickName* stick_name(std::string_view part) {
  for (const StickName& s : kStickNames) {
    if (part == s.name) return &s;
  }
  return nullptr;
}

// The longest time an entry counts in (a year of emulated time): later would never come.
constexpr double kLongestSeconds = 365.0 * 24 * 3600;

// The fields of one entry, or none after one line saying why the entry is ignored: at least
// TIME:BUTTONS, neither of them empty, and the third (the length) not empty when there is one.
// Fields after the third are ignored.
std::optional<std::vector<std::string>> entry_fields(const char* variable, const std::string& entry, const char* form) {
  std::vector<std::string> fields = zarn_input_split(entry, ':');
  // The size test comes first, so fields[1] and fields[2] are read only when they exist.
  if (fields.size() >= 2 && !fields[0].empty() && !fields[1].empty() && (fields.size() == 2 || !fields[2].empty()))
    return fields;
  zarn_log(LogKind::platform, "%s: \"%s\" invalid (%s): ignored", variable, zarn::printable_text(entry).c_str(), form);
  return std::nullopt;
}

// A whole field that is an unsigned number with automatic base (decimal, 0x.., 0..), not 0.
bool read_count(const std::string& field, uint64_t* out) {
  // strtoull alone would skip leading blanks and accept a sign, turning "-1" into a huge count.
  // Requiring a first digit rules both out.
  if (field.empty() || field[0] < '0' || field[0] > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(field.c_str(), &end, 0);
  // The end check refuses trailing text: "12x" stops at 'x', and "08" stops at '8' because the
  // leading 0 selects octal. Zero is refused too, since the key parser computes read_count - 1,
  // which would wrap. *out is written only on success.
  if (errno == ERANGE || end != field.c_str() + field.size() || v == 0) return false;
  *out = v;
  return true;
}

// Returns a reference into `pad`, so the caller can assign through it; it must not outlive that
// object. The default case serves kCstickY.
int8_t& stick_byte(PadStatus& pad, StickByte byte) {
  switch (byte) {
    case kStickX: return pad.stick_x;
    case kStickY: return pad.stick_y;
    case kCstickX: return pad.cstick_x;
    default: return pad.cstick_y;
  }
}

// `position` lies in [first, first + count), written so that first + count never overflows.
bool within(uint64_t position, uint64_t first, uint64_t count) { return position >= first && position - first < count; }

}  // namespace

// Stick names count as known but add no bits: "A+SUP" yields just kButtonA. An unknown name is
// logged and skipped without rejecting the entry, so the result may be 0.
uint16_t zarn_input_parse_buttons(std::string_view text) {
  uint16_t bits = 0;
  for (const std::string& part : zarn_split_tokens(text, "+")) {
    bool known = stick_name(part) != nullptr;
    for (const ButtonName& b : kButtonNames) {
      if (part == b.name) {
        bits |= b.bits;
        known = true;
      }
    }
    if (!known) zarn_log(LogKind::platform, "ZARN_INPUT: unknown button '%s' ignored", zarn::printable_text(part).c_str());
  }
  return bits;
}

std::vector<TimedInputScript> zarn_input_parse_timed_scripts(std::string_view value) {
  constexpr const char* kName = "ZARN_INPUT";
  std::vector<TimedInputScript> scripts;
  for (const std::string& entry : zarn_split_tokens(value, ";")) {
    const auto fields = entry_fields(kName, entry, "T:BUTTONS[:SECONDS]");
    if (!fields) continue;
    TimedInputScript s;
    const auto start = zarn::setting_real(kName, (*fields)[0], 0, kLongestSeconds, "that entry is ignored");
    // Without a third field, the duration stays at the default held by the fresh TimedInputScript.
    const auto duration = fields->size() > 2
                              ? zarn::setting_real(kName, (*fields)[2], 0, kLongestSeconds, "that entry is ignored")
                              : std::optional<double>(s.duration);
    if (!start || !duration) continue;
    s.start = *start;
    s.duration = *duration;
    // Buttons are parsed only after both numbers are accepted, so a rejected entry logs nothing
    // about its button names.
    s.buttons = zarn_input_parse_buttons((*fields)[1]);
    scripts.push_back(s);
    zarn_log(LogKind::platform, "scripted input: t=%.2f s, buttons %04X, %.2f s", s.start, s.buttons, s.duration);
  }
  return scripts;
}

std::vector<FrameInputScript> zarn_input_parse_frame_scripts(std::string_view value) {
  constexpr const char* kName = "ZARN_INPUT_FRAMES";
  std::vector<FrameInputScript> scripts;
  for (const std::string& entry : zarn_split_tokens(value, ";")) {
    const auto fields = entry_fields(kName, entry, "N:BUTTONS[:COUNT]");
    if (!fields) continue;
    FrameInputScript s;
    // Frame numbers as C reads them: "0x" hexadecimal, a leading 0 octal.
    const auto first = zarn::setting_unsigned(kName, (*fields)[0], 0, UINT64_MAX, "that entry is ignored",
                                              zarn::kPrefixedBase);
    const auto count = fields->size() > 2 ? zarn::setting_unsigned(kName, (*fields)[2], 0, UINT64_MAX,
                                                                   "that entry is ignored", zarn::kPrefixedBase)
                                          : std::optional<uint64_t>(s.frame_count);
    if (!first || !count) continue;
    s.first_frame = *first;
    s.frame_count = *count;
    s.buttons = zarn_input_parse_buttons((*fields)[1]);
    PadStatus sticks;
    // The button field is read a second time, now for sticks. Different axes combine, as in
    // "SUP+SRIGHT"; on the same axis the last name wins, so "SLEFT+SRIGHT" leaves stick_x at 127.
    for (const std::string& part : zarn_split_tokens((*fields)[1], "+")) {
      if (const StickName* stick = stick_name(part)) stick_byte(sticks, stick->byte) = stick->value;
    }
    s.stick_x = sticks.stick_x;
    s.stick_y = sticks.stick_y;
    s.cstick_x = sticks.cstick_x;
    s.cstick_y = sticks.cstick_y;
    scripts.push_back(s);
    zarn_log(LogKind::platform, "frame-scripted input: frame %llu, buttons %04X, %llu frames",
             (unsigned long long)s.first_frame, s.buttons, (unsigned long long)s.frame_count);
  }
  return scripts;
}

std::vector<KeyInputScript> zarn_input_parse_key_scripts(std::string_view value) {
  std::vector<KeyInputScript> scripts;
  for (const std::string& entry : zarn_input_split(value, ';')) {
    // Empty pieces, such as one left by a trailing ';', are skipped without a message.
    if (entry.empty()) continue;
    const std::vector<std::string> fields = zarn_input_split(entry, ':');
    KeyInputScript s;
    // The && order guards the indexing. Numbers are written straight into `s`, which is discarded
    // if anything fails.
    bool valid = fields.size() >= 2 && read_count(fields[0], &s.first_read) &&
                 (fields.size() == 2 || read_count(fields[2], &s.read_count));
    if (valid) {
      for (const std::string& name : zarn_input_split(fields[1], '+')) {
        const int code = zarn_input_parse_key(name);
        // Unlike an unknown pad button, one unknown key rejects the whole entry.
        if (code < 0) {
          valid = false;
          break;
        }
        s.keys.push_back(code);
      }
    }
    if (!valid) {
      zarn_log(LogKind::platform, "ZARN_INPUT_KEYS: \"%s\" invalid (READ:KEY+KEY[:COUNT]): ignored",
               zarn::printable_text(entry).c_str());
      continue;
    }
    // The last read, saturated: a count that runs past the end of the counter holds forever.
    const uint64_t last = s.read_count - 1 > UINT64_MAX - s.first_read ? UINT64_MAX : s.first_read + s.read_count - 1;
    // Key names are trimmed of blanks, a carriage return among them: the text is quoted escaped.
    zarn_log(LogKind::platform, "ZARN_INPUT_KEYS: keys %s held at reads %llu to %llu",
             zarn::printable_text(fields[1]).c_str(),
             (unsigned long long)s.first_read, (unsigned long long)last);
    scripts.push_back(std::move(s));
  }
  return scripts;
}

void zarn_input_apply_timed_scripts(const std::vector<TimedInputScript>& scripts, double seconds, PadStatus* pad,
                                    uint8_t* connected) {
  for (const TimedInputScript& s : scripts) {
    // The interval is half-open: start 2 with duration 0.5 is active at 2.0 but no longer at 2.5.
    // Back-to-back entries therefore do not overlap.
    if (s.start <= seconds && seconds < s.start + s.duration) {
      // Buttons are merged with those already held. `connected` is only ever raised here, never
      // cleared.
      pad->buttons |= s.buttons;
      *connected = 1;
    }
  }
}

void zarn_input_apply_frame_scripts(std::vector<FrameInputScript>& scripts, uint64_t image, uint64_t vi_fields,
                                    PadStatus* pad, uint8_t* connected) {
  for (size_t i = 0; i < scripts.size(); ++i) {
    FrameInputScript& s = scripts[i];
    // First frame 10 with count 3 covers frames 10, 11 and 12; a count of 0 matches nothing.
    if (!within(image, s.first_frame, s.frame_count)) continue;
    pad->buttons |= s.buttons;
    // A zero axis keeps the value already in the pad. When active entries overlap, their buttons
    // add up, but the later entry wins on a shared axis.
    if (s.stick_x) pad->stick_x = s.stick_x;
    if (s.stick_y) pad->stick_y = s.stick_y;
    if (s.cstick_x) pad->cstick_x = s.cstick_x;
    if (s.cstick_y) pad->cstick_y = s.cstick_y;
    *connected = 1;
    // Logged once per entry, on its first active frame, instead of on every frame it holds. The
    // number counts accepted entries from 1, ignored ones not included.
    if (!s.applied) {
      s.applied = true;
      zarn_log(LogKind::platform, "scripted input applied (no. %zu, frame %llu, VI field %llu): buttons %04X", i + 1,
               (unsigned long long)image, (unsigned long long)vi_fields, s.buttons);
    }
  }
}

// Keys are only set to 1, never released: the caller must clear or refill the array between reads,
// or a key stays down after its entry ends.
void zarn_input_apply_key_scripts(std::vector<KeyInputScript>& scripts, uint64_t read, uint8_t* keys,
                                  size_t key_count) {
  for (size_t i = 0; i < scripts.size(); ++i) {
    KeyInputScript& s = scripts[i];
    if (!within(read, s.first_read, s.read_count)) continue;
    for (int32_t code : s.keys) {
      // Codes outside the caller's array are skipped. The sign is tested before the conversion to
      // size_t.
      if (code >= 0 && size_t(code) < key_count) keys[code] = 1;
    }
    if (!s.applied) {
      s.applied = true;
      zarn_log(LogKind::platform, "ZARN_INPUT_KEYS: input #%zu applied (read %llu)", i + 1,
               (unsigned long long)read);
    }
  }
}
