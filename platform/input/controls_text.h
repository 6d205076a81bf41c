// The texts of bindings: the percent form of a setting, input lists, the one-line description
// of a set of bindings, the per-type section names, the splitting of scripted-key entries, and
// the self-documenting default controls.ini that reproduces the built-in defaults. Pure.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/input/bindings.h"

// The percent of full travel with the fewest decimals (0 to 3, else 4) that reads back as
// the same value: 8000 -> "24.415", 16384 -> "50".
std::string zarn_input_format_percent(int32_t value);
// The stored value of a percentage: p x 32767 / 100 rounded half away from zero, within
// 0..32767.
int32_t zarn_input_percent_value(double percent);
// "NONE", or the inputs' names joined with ", ".
std::string zarn_input_list_text(const InputList& list);
// "A = X; B = Z; ..." over the 22 commands; with settings, the dead zones and thresholds after.
std::string zarn_input_describe_bindings(const ControlBindings& bindings, bool with_settings);
// "xbox", "playstation", "switch", "gamecube", "other"; "?" otherwise.
const char* zarn_input_gamepad_type_name(int index);
std::string zarn_input_default_ini_text();
