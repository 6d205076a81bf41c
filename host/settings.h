// The host's readers of its ZARN_* settings: the text reader (the process environment as it
// stands), the path reader (its bytes as they stand, for settings that hold a path) and the
// number readers; lists are split with zarn_split_text (platform/input/split_text.h). An empty
// value counts as unset everywhere. A number is taken whole or refused with one line naming the
// setting, its value and what is used instead (setting_number.h). Reentrant.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log/setting_choice.h"
#include "runtime/log/setting_number.h"

namespace zarn::platform {

// The variable when set and not empty, else `fallback` (null reads as "").
std::string env_string(const char* name, const char* fallback);
// A path setting: on this system a path is bytes, so its value as it stands, as env_string gives
// it (runtime/log/setting_path.h checks its length).
std::string env_path(const char* name, const char* fallback);

// Numbers: the one reader of runtime/log/setting_number.h, for the environment and the files.
using zarn::setting_real;
using zarn::setting_real_or;
using zarn::setting_signed;
using zarn::setting_unsigned;
using zarn::setting_unsigned_or;
// Words of the settings that choose from words, refused as numbers are: the one reader of
// runtime/log/setting_choice.h.
using zarn::env_choice;
using zarn::env_choice_or;
using zarn::setting_choice;

}  // namespace zarn::platform
