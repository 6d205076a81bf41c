// The one reader of numbers in settings, for the environment and the settings files alike. A
// value is the whole text (blanks around it allowed): junk after the digits, a sign where none
// belongs, a value that overflows, one that is not finite or lies outside what the setting
// takes is refused, never cut, wrapped or read as 0. A refused value gives one log line naming
// the setting, the value (escaped) and what is used instead:
//   setting NAME: "TEXT" is not a number: INSTEAD
// Reentrant; the line goes through zarn_log (kind platform).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

constexpr int kPrefixedBase = 1;

// Why `text` is no value in [min, max] (empty when it is one): "is not a number", "is
// negative", "is too large", "is not a finite number" (inf, nan), "is too large to represent"
// or "is too small to represent" (a real that overflows a double or underflows it to 0, 1e400,
// 1e-400), "is outside MIN-MAX" (or "is negative" below a range that starts at 0), "is too small
// to use (below 2.22507e-308)" (a subnormal within the range, 4.9e-324). `base` 0 reads "0x"
// as hexadecimal and anything else as decimal; kPrefixedBase reads numbers as C does, a leading
// 0 giving octal besides.
std::string unsigned_problem(std::string_view text, uint64_t min, uint64_t max, int base, uint64_t* value);
std::string signed_problem(std::string_view text, int64_t min, int64_t max, int64_t* value);
std::string real_problem(std::string_view text, double min, double max, double* value);

// The line for a refused value; `instead` says what happens ("1 used", "the entry is skipped").
void note_refused_setting(const char* name, std::string_view text, const std::string& problem, const char* instead);

// The value, or nullopt after the line with `instead`.
std::optional<uint64_t> setting_unsigned(const char* name, std::string_view text, uint64_t min, uint64_t max,
                                         const char* instead, int base = 0);
std::optional<int64_t> setting_signed(const char* name, std::string_view text, int64_t min, int64_t max,
                                      const char* instead);
std::optional<double> setting_real(const char* name, std::string_view text, double min, double max,
                                   const char* instead);

// The value, or `fallback` after the line "FALLBACK used".
uint64_t setting_unsigned_or(const char* name, std::string_view text, uint64_t min, uint64_t max, uint64_t fallback,
                             int base = 0);
double setting_real_or(const char* name, std::string_view text, double min, double max, double fallback);

// The environment variable's value when it is set and not empty, else null: an empty value
// counts as unset for every setting.
const char* env_value(const char* name);

// The environment variable `name` read as above: nullopt when it is unset or empty (which
// counts as unset, without a line) and when its value is refused (after the line).
std::optional<uint64_t> env_unsigned(const char* name, uint64_t min, uint64_t max, const char* instead, int base = 0);
// The variable's value, or `fallback` (after the line "FALLBACK used" for a refused value).
uint64_t env_unsigned_or(const char* name, uint64_t min, uint64_t max, uint64_t fallback, int base = 0);
double env_real_or(const char* name, double min, double max, double fallback);

}  // namespace zarn
