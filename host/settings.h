// The host's readers of its ZARN_* settings: the text reader (the process environment as it
// stands), the path reader (UTF-8 checked, for settings that hold a path) and the number
// readers; lists are split with zarn_split_tokens (platform/input/scripted_input.h). An empty value counts as unset everywhere. Numbers use the standard
// conversions and an unparsable text reads as 0; where 0 would change what the setting does (a
// size, a limit, a time), the reader logs one line naming the setting, so a typo is not taken
// silently for "off". Reentrant; the log line goes through zarn_log (kind platform).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

// The variable when set and not empty, else `fallback` (null reads as "").
std::string env_string(const char* name, const char* fallback);
// The variable as checked UTF-8 (at most 4095 bytes) when that gives a non-empty text, else
// exactly env_string(name, fallback).
std::string env_path(const char* name, const char* fallback);

// Whether an unparsable number is worth a log line: `zero_matters` when reading 0 in place of
// the intended value changes behaviour.
enum class ZeroNote : uint8_t { silent, zero_matters };

// The leading number of `text` (blanks first are skipped, as the standard conversions do).
// Unparsable text gives 0, logged as "setting NAME: "TEXT" is not a number, read as 0" when
// `note` says so. `base` 0 is the automatic base (decimal, "0x" hexadecimal, "0" octal).
double setting_double(const char* name, std::string_view text, ZeroNote note);
uint64_t setting_unsigned(const char* name, std::string_view text, int base, ZeroNote note);
// The leading decimal integer with an optional sign (no digits give 0, logged per `note`).
int64_t setting_integer(const char* name, std::string_view text, ZeroNote note);

}  // namespace zarn::platform
