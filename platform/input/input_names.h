// The names controls.ini and the scripted keys use: SDL 3's scancode names without their
// prefix (positions on a US QWERTY keyboard), SDL 3's gamepad button names, the axis halves and
// the 22 command names, with the inverse naming of the description texts. Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/input/bindings.h"

// The highest scancode with a name (ENDCALL).
inline constexpr int kLastNamedScancode = 290;

// Trimmed of blanks, upper-cased, looked up in the key names: the scancode, or -1.
int zarn_input_parse_key(std::string_view text);
// Exact lookup of an upper-case name in the button names, then the axis halves.
std::optional<ControlInput> zarn_input_gamepad_input_name(std::string_view upper);
// The name of an input; "#" and the decimal code for an input without a name.
std::string zarn_input_input_text(const ControlInput& input);
// "A" .. "TRIGGER_R" for 0..21, "?" otherwise.
const char* zarn_input_command_name(int index);
// The command of an upper-case name, or -1.
int zarn_input_command_index(std::string_view upper);
// a-z to A-Z, other bytes unchanged.
std::string zarn_input_to_upper(std::string_view text);

// The name of a scancode ("" for none) and of a gamepad button ("" above 25).
std::string_view zarn_input_key_name(int scancode);
std::string_view zarn_input_button_name(int code);

// Space, tab, vertical tab, form feed and carriage return at both ends removed.
std::string_view zarn_input_trim(std::string_view text);
