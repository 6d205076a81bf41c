/*
 * Turns the text of a setting into a number within a range, or into a phrase that says why it is
 * none. The three parsers share one contract: blanks are trimmed, the text is parsed whole, the
 * range is checked, and only then is the result stored and an empty string returned. The setting_
 * readers pass a parser to checked(), which logs a refusal and gives nullopt; the _or forms put
 * the fallback in its place. The env_ readers fetch the variable first and skip all of that when
 * it is unset or empty.
 */
#include "runtime/log/setting_number.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "portable/printable_text.h"
#include "runtime/log/log.h"

namespace zarn {
namespace {

// Returns a view into the caller's text, without copying, so it lives no longer than that text.
// Blanks inside stay, and "1 2" is refused later.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Keeps six significant digits, so a bound of 1234567 reads 1.23457e+06 in a message. The longest
// results, such as -1.79769e+308, fit the buffer easily.
std::string number_text(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%g", v);
  return out;
}

std::string outside(const std::string& min, const std::string& max) { return "is outside " + min + "-" + max; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above the highest base used here (16), so the caller's single test d >= base refuses both
  // foreign characters and digits too high for the base.
  return 99;
}

// Digits only (no sign, no blanks), checked for overflow.
std::string digits_problem(std::string_view text, int base, uint64_t* value) {
  if (base == 0 || base == kPrefixedBase) {
    const bool octal = base == kPrefixedBase;
    base = 10;
    // The prefix needs a digit after it: a bare "0x" is not stripped and fails on its 'x'. An
    // explicit base of 16 skips this block, so there "1F" is taken and "0x1F" refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    } else if (octal && text.size() > 1 && text[0] == '0') {
      // A lone "0" is too short to get here and stays decimal 0, while "017" becomes "17" in base
      // 8, which is 15.
      base = 8;
      text.remove_prefix(1);
    }
  }
  if (text.empty()) return "is not a number";
  uint64_t v = 0;
  for (char c : text) {
    const int d = digit_value(c);
    if (d >= base) return "is not a number";
    // Tests before multiplying, since the product would wrap silently. For 18446744073709551616
    // the last step has v = 1844674407370955161 and d = 6; the bound is (2^64 - 1 - 6) / 10 =
    // 1844674407370955160, so it is refused. With a last digit of 5 the bound equals v and the
    // number fits.
    if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) return "is too large";
    v = v * uint64_t(base) + uint64_t(d);
  }
  *value = v;
  return {};
}

}  // namespace

std::string unsigned_problem(std::string_view text, uint64_t min, uint64_t max, int base, uint64_t* value) {
  text = trimmed(text);
  // The sign is judged apart from the digits to choose the wording: "-5" is negative, "+5" and
  // "-0" have a sign, "-abc" is not a number. None of them is taken.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    uint64_t ignored = 0;
    if (!digits_problem(text.substr(1), base, &ignored).empty()) return "is not a number";
    return text[0] == '-' && ignored != 0 ? "is negative" : "has a sign";
  }
  uint64_t v = 0;
  if (std::string problem = digits_problem(text, base, &v); !problem.empty()) return problem;
  if (v < min || v > max) return outside(std::to_string(min), std::to_string(max));
  *value = v;
  return {};
}

std::string signed_problem(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  text = trimmed(text);
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  uint64_t magnitude = 0;
  if (std::string problem = digits_problem(text, 10, &magnitude); !problem.empty()) return problem;
  // The negative side reaches one further: 2^63 is allowed after a minus, but only 2^63 - 1
  // without one.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  if (magnitude > limit) return "is too large";
  // Negates while still unsigned, where wrapping is defined. For 2^63 the result is again 2^63,
  // which converts to INT64_MIN; negating it as an int64_t would overflow.
  const int64_t v = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  if (v < min || v > max) return outside(std::to_string(min), std::to_string(max));
  *value = v;
  return {};
}

std::string real_problem(std::string_view text, double min, double max, double* value) {
  // strtod needs a terminator, which a string_view does not promise.
  const std::string copy(trimmed(text));
  // Without this test an empty text would pass the end check below, as strtod stops at once where
  // the text ends, and would read as 0.
  if (copy.empty()) return "is not a number";
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // be mistaken for its own.
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return "is not a number";
  const bool out_of_range = errno == ERANGE;
  // "inf" and "nan" name no finite number; "1e400" and "1e-400" do, but one that a double
  // cannot hold: it overflows to infinity or underflows to 0.
  if (!out_of_range && !std::isfinite(v)) return "is not a finite number";
  // A negative that underflowed may read as -0, which a range from 0 would otherwise take.
  if (std::signbit(v) && (v != 0 || out_of_range) && min >= 0) return "is negative";
  // ERANGE covers both ends, and the size tells them apart: infinity is above 1, an underflow
  // below it. A subnormal such as 1e-320 may set ERANGE too, yet it is neither above 1 nor 0, so
  // it goes on to the checks below.
  if (out_of_range && std::fabs(v) > 1) return "is too large to represent";
  if (out_of_range && v == 0) return "is too small to represent";
  // Comes before the subnormal test, so that 4.9e-324 against 0.5-4 is reported as outside the
  // range.
  if (!(v >= min && v <= max)) return outside(number_text(min), number_text(max));
  // A subnormal double (4.9e-324) holds the value, with fewer digits, but its reciprocal and
  // the quotients it divides overflow: within the range all the same, it is none to compute with.
  if (std::fpclassify(v) == FP_SUBNORMAL)
    return "is too small to use (below " + number_text(std::numeric_limits<double>::min()) + ")";
  *value = v;
  return {};
}

// Takes the text as it was given, blanks included, and escapes it here, so callers pass it raw. A
// null name shows as "?" and a null `instead` as "ignored".
void note_refused_setting(const char* name, std::string_view text, const std::string& problem, const char* instead) {
  zarn_log(LogKind::platform, "setting %s: \"%s\" %s: %s", name ? name : "?", printable_text(text).c_str(),
           problem.c_str(), instead ? instead : "ignored");
}

namespace {

// The value `problem` reads (it returns why there is none), or nullopt after the line.
template <typename T, typename Problem>
std::optional<T> checked(const char* name, std::string_view text, const char* instead, Problem problem) {
  T value{};
  const std::string why = problem(&value);
  if (why.empty()) return value;
  note_refused_setting(name, text, why, instead);
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> setting_unsigned(const char* name, std::string_view text, uint64_t min, uint64_t max,
                                         const char* instead, int base) {
  return checked<uint64_t>(name, text, instead, [&](uint64_t* v) { return unsigned_problem(text, min, max, base, v); });
}

std::optional<int64_t> setting_signed(const char* name, std::string_view text, int64_t min, int64_t max,
                                      const char* instead) {
  return checked<int64_t>(name, text, instead, [&](int64_t* v) { return signed_problem(text, min, max, v); });
}

std::optional<double> setting_real(const char* name, std::string_view text, double min, double max,
                                   const char* instead) {
  return checked<double>(name, text, instead, [&](double* v) { return real_problem(text, min, max, v); });
}

// The fallback is returned as given, without being checked against min and max.
uint64_t setting_unsigned_or(const char* name, std::string_view text, uint64_t min, uint64_t max, uint64_t fallback,
                             int base) {
  // Held in a local because setting_unsigned gets only a pointer to its characters.
  const std::string instead = std::to_string(fallback) + " used";
  return setting_unsigned(name, text, min, max, instead.c_str(), base).value_or(fallback);
}

double setting_real_or(const char* name, std::string_view text, double min, double max, double fallback) {
  const std::string instead = number_text(fallback) + " used";
  return setting_real(name, text, min, max, instead.c_str()).value_or(fallback);
}

// The pointer leads into the environment itself, so read or copy the value before the variable is
// changed.
const char* env_value(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  return value && *value ? value : nullptr;
}

std::optional<uint64_t> env_unsigned(const char* name, uint64_t min, uint64_t max, const char* instead, int base) {
  const char* value = env_value(name);
  if (!value) return std::nullopt;
  return setting_unsigned(name, value, min, max, instead, base);
}

uint64_t env_unsigned_or(const char* name, uint64_t min, uint64_t max, uint64_t fallback, int base) {
  const char* value = env_value(name);
  return value ? setting_unsigned_or(name, value, min, max, fallback, base) : fallback;
}

double env_real_or(const char* name, double min, double max, double fallback) {
  const char* value = env_value(name);
  return value ? setting_real_or(name, value, min, max, fallback) : fallback;
}

}  // namespace zarn
