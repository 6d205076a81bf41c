/*
 * Turns the text names of keys, gamepad buttons, axis halves and pad commands into numbers and
 * back, by linear search over constant tables. The key table is spread out at compile time from a
 * dense list of names, so that its index is the scancode and a null marks a code without a name.
 * The key parser trims and upper-cases its text itself, while the gamepad and command lookups
 * compare exactly and rely on the caller for both. No function here changes shared state.
 */
#include "platform/input/input_names.h"

#include <array>

namespace {

// SDL 3's scancode names in scancode order from A (4); the numbers without a name are skipped
// by kUnnamed below.
constexpr const char* kKeyNamesInOrder[] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "RETURN", "ESCAPE", "BACKSPACE", "TAB", "SPACE",
    "MINUS", "EQUALS", "LEFTBRACKET", "RIGHTBRACKET", "BACKSLASH", "NONUSHASH", "SEMICOLON", "APOSTROPHE", "GRAVE", "COMMA", "PERIOD", "SLASH",
    "CAPSLOCK", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "PRINTSCREEN", "SCROLLLOCK", "PAUSE", "INSERT", "HOME", "PAGEUP", "DELETE", "END",
    "PAGEDOWN", "RIGHT", "LEFT", "DOWN", "UP", "NUMLOCKCLEAR", "KP_DIVIDE", "KP_MULTIPLY", "KP_MINUS", "KP_PLUS", "KP_ENTER", "KP_1", "KP_2", "KP_3", "KP_4",
    "KP_5", "KP_6", "KP_7", "KP_8", "KP_9", "KP_0", "KP_PERIOD", "NONUSBACKSLASH", "APPLICATION", "POWER", "KP_EQUALS", "F13", "F14", "F15", "F16", "F17", "F18",
    "F19", "F20", "F21", "F22", "F23", "F24", "EXECUTE", "HELP", "MENU", "SELECT", "STOP", "AGAIN", "UNDO", "CUT", "COPY", "PASTE", "FIND", "MUTE", "VOLUMEUP", "VOLUMEDOWN",
    "KP_COMMA", "KP_EQUALSAS400", "INTERNATIONAL1", "INTERNATIONAL2", "INTERNATIONAL3", "INTERNATIONAL4", "INTERNATIONAL5",
    "INTERNATIONAL6", "INTERNATIONAL7", "INTERNATIONAL8", "INTERNATIONAL9", "LANG1", "LANG2", "LANG3", "LANG4", "LANG5", "LANG6", "LANG7", "LANG8",
    "LANG9", "ALTERASE", "SYSREQ", "CANCEL", "CLEAR", "PRIOR", "RETURN2", "SEPARATOR", "OUT", "OPER", "CLEARAGAIN", "CRSEL", "EXSEL", "KP_00", "KP_000",
    "THOUSANDSSEPARATOR", "DECIMALSEPARATOR", "CURRENCYUNIT", "CURRENCYSUBUNIT", "KP_LEFTPAREN", "KP_RIGHTPAREN", "KP_LEFTBRACE",
    "KP_RIGHTBRACE", "KP_TAB", "KP_BACKSPACE", "KP_A", "KP_B", "KP_C", "KP_D", "KP_E", "KP_F", "KP_XOR", "KP_POWER", "KP_PERCENT", "KP_LESS", "KP_GREATER",
    "KP_AMPERSAND", "KP_DBLAMPERSAND", "KP_VERTICALBAR", "KP_DBLVERTICALBAR", "KP_COLON", "KP_HASH", "KP_SPACE", "KP_AT", "KP_EXCLAM",
    "KP_MEMSTORE", "KP_MEMRECALL", "KP_MEMCLEAR", "KP_MEMADD", "KP_MEMSUBTRACT", "KP_MEMMULTIPLY", "KP_MEMDIVIDE", "KP_PLUSMINUS",
    "KP_CLEAR", "KP_CLEARENTRY", "KP_BINARY", "KP_OCTAL", "KP_DECIMAL", "KP_HEXADECIMAL", "LCTRL", "LSHIFT", "LALT", "LGUI", "RCTRL", "RSHIFT", "RALT",
    "RGUI", "MODE", "SLEEP", "WAKE", "CHANNEL_INCREMENT", "CHANNEL_DECREMENT", "MEDIA_PLAY", "MEDIA_PAUSE", "MEDIA_RECORD",
    "MEDIA_FAST_FORWARD", "MEDIA_REWIND", "MEDIA_NEXT_TRACK", "MEDIA_PREVIOUS_TRACK", "MEDIA_STOP", "MEDIA_EJECT", "MEDIA_PLAY_PAUSE",
    "MEDIA_SELECT", "AC_NEW", "AC_OPEN", "AC_CLOSE", "AC_EXIT", "AC_SAVE", "AC_PRINT", "AC_PROPERTIES", "AC_SEARCH", "AC_HOME", "AC_BACK",
    "AC_FORWARD", "AC_STOP", "AC_REFRESH", "AC_BOOKMARKS", "SOFTLEFT", "SOFTRIGHT", "CALL", "ENDCALL",
};
constexpr int kKeyNameCount = int(std::size(kKeyNamesInOrder));
// Codes 0 to 290 are 291 in number, and the ranges in kUnnamed below take out 4 + 3 + 11 + 2 + 25
// = 45, which leaves 246 names.
static_assert(kKeyNameCount == 246);

struct Range {
  int first, last;
};
// 0-3, the locking keys, the keypad's old codes, and the gap below MODE have no name.
constexpr Range kUnnamed[] = {{0, 3}, {130, 132}, {165, 175}, {222, 223}, {232, 256}};

// Both ends of a range count: 130 and 132 have no name, 133 has one.
constexpr bool unnamed(int code) {
  for (const Range& r : kUnnamed) {
    if (code >= r.first && code <= r.last) return true;
  }
  return false;
}

using KeyTable = std::array<const char*, kLastNamedScancode + 1>;
// Steps over the gaps before each store: code starts at 0, skips to 4 for "A", and after
// "VOLUMEDOWN" at 129 jumps to 133 for "KP_COMMA". The slots stepped over keep the null of the
// empty initializer, which the lookups test for.
constexpr KeyTable make_key_table() {
  KeyTable t{};
  int code = 0;
  for (const char* name : kKeyNamesInOrder) {
    while (unnamed(code)) ++code;
    t[code++] = name;
  }
  return t;
}
constexpr KeyTable kKeyNames = make_key_table();
// Spot checks around the gaps: 40 and 82 lie before the one at 130, 224 follows the one at 222,
// and 257 the one at 232. A wrong range or a misplaced name that shifts one of them stops the
// build.
static_assert(std::string_view(kKeyNames[40]) == "RETURN" && std::string_view(kKeyNames[82]) == "UP" &&
              std::string_view(kKeyNames[224]) == "LCTRL" && std::string_view(kKeyNames[257]) == "MODE" &&
              std::string_view(kKeyNames[kLastNamedScancode]) == "ENDCALL");

// The index is the button code, so the order matters. A shorter list would still compile and leave
// nulls at the end, which the searches below compare without a test.
constexpr std::array<const char*, kGamepadButtonCount> kButtonNames = {
    "SOUTH",        "EAST",          "WEST",          "NORTH",         "BACK",          "GUIDE",    "START",
    "LEFT_STICK",   "RIGHT_STICK",   "LEFT_SHOULDER", "RIGHT_SHOULDER", "DPAD_UP",      "DPAD_DOWN", "DPAD_LEFT",
    "DPAD_RIGHT",   "MISC1",         "RIGHT_PADDLE1", "LEFT_PADDLE1",  "RIGHT_PADDLE2", "LEFT_PADDLE2",
    "TOUCHPAD",     "MISC2",         "MISC3",         "MISC4",         "MISC5",         "MISC6",
};

struct AxisName {
  const char* name;
  int16_t axis;
  // 1 or -1, the sign of the half; a stick's down is positive, as in SDL.
  int8_t direction;
};
constexpr AxisName kAxisNames[] = {
    {"LEFT_STICK_RIGHT", kAxisLeftX, 1},   {"LEFT_STICK_LEFT", kAxisLeftX, -1},
    {"LEFT_STICK_DOWN", kAxisLeftY, 1},    {"LEFT_STICK_UP", kAxisLeftY, -1},
    {"RIGHT_STICK_RIGHT", kAxisRightX, 1}, {"RIGHT_STICK_LEFT", kAxisRightX, -1},
    {"RIGHT_STICK_DOWN", kAxisRightY, 1},  {"RIGHT_STICK_UP", kAxisRightY, -1},
    {"LEFT_TRIGGER", kAxisTriggerL, 1},    {"RIGHT_TRIGGER", kAxisTriggerR, 1},
};

// The position is the command index, used in both directions by the two command functions at the
// end.
constexpr std::array<const char*, kCommandCount> kCommandNames = {
    "A",          "B",          "X",          "Y",           "Z",         "L",           "R",     "START",
    "DPAD_UP",    "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT",  "STICK_UP",  "STICK_DOWN",  "STICK_LEFT",
    "STICK_RIGHT", "CSTICK_UP", "CSTICK_DOWN", "CSTICK_LEFT", "CSTICK_RIGHT", "TRIGGER_L", "TRIGGER_R",
};

// A line feed is not a blank here, so a key text that still ends in one matches no name.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The result is a view into the caller's characters and lives no longer than they do. Text made of
// blanks alone comes back empty.
std::string_view zarn_input_trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string zarn_input_to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

int zarn_input_parse_key(std::string_view text) {
  const std::string upper = zarn_input_to_upper(zarn_input_trim(text));
  for (int code = 0; code <= kLastNamedScancode; ++code) {
    // The null test has to come first, since a string cannot be compared with a null pointer.
    // Digits are names as well: "1" gives scancode 30, not 1.
    if (kKeyNames[code] && upper == kKeyNames[code]) return code;
  }
  return -1;
}

// A stick's press and its halves differ by suffix: "LEFT_STICK" is button 7, "LEFT_STICK_UP" the
// negative half of kAxisLeftY. Buttons get direction 1.
std::optional<ControlInput> zarn_input_gamepad_input_name(std::string_view upper) {
  for (int code = 0; code < kGamepadButtonCount; ++code) {
    if (upper == kButtonNames[code]) return ControlInput{kInputButton, int16_t(code), 1};
  }
  for (const AxisName& a : kAxisNames) {
    if (upper == a.name) return ControlInput{kInputAxis, a.axis, a.direction};
  }
  return std::nullopt;
}

std::string_view zarn_input_key_name(int scancode) {
  // The range is tested before the table is indexed, and the null of an unnamed code becomes an
  // empty view.
  return scancode >= 0 && scancode <= kLastNamedScancode && kKeyNames[scancode] ? kKeyNames[scancode] : "";
}

std::string_view zarn_input_button_name(int code) {
  return code >= 0 && code < kGamepadButtonCount ? kButtonNames[code] : "";
}

std::string zarn_input_input_text(const ControlInput& input) {
  std::string_view name;
  if (input.kind == kInputKey) {
    name = zarn_input_key_name(input.code);
  } else if (input.kind == kInputButton) {
    name = zarn_input_button_name(input.code);
  } else if (input.kind == kInputAxis) {
    for (const AxisName& a : kAxisNames) {
      if (a.axis == input.code && a.direction == input.direction) name = a.name;
    }
  }
  // Key code 300 gives "#300", which zarn_input_parse_key does not read back. The direction is not
  // part of this form, so both halves of an unknown axis look alike.
  return name.empty() ? "#" + std::to_string(input.code) : std::string(name);
}

const char* zarn_input_command_name(int index) {
  return index >= 0 && index < kCommandCount ? kCommandNames[index] : "?";
}

// The same word can stand in several tables: "START" is command 7 here but button 6 in
// kButtonNames, so the caller must know which kind of name it holds.
int zarn_input_command_index(std::string_view upper) {
  for (int c = 0; c < kCommandCount; ++c) {
    if (upper == kCommandNames[c]) return c;
  }
  return -1;
}
