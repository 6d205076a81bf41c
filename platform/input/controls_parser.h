// The parser of controls.ini: a small INI dialect of sections ([keyboard], [gamepad],
// [gamepad.<type>]) holding "COMMAND = INPUT, INPUT" lines and settings. It never fails: a
// faulty line is skipped with a problem that names it, and what it would have set keeps its
// previous value. Bytes of any value and lines of any length are safe. Pure; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input/bindings.h"

// Lines longer than this are reported and skipped whole.
inline constexpr size_t kMaxControlsLine = 4096;

struct ControlsProblem {
  int32_t line = 0;  // 1-based; 0 is the whole file
  std::string text;
  bool operator==(const ControlsProblem&) const = default;
};

struct ControlsParse {
  ControlsConfig config;
  std::vector<ControlsProblem> problems;
  // Lines that take effect as the format reads them but may not be what was meant (a command
  // left without any input after "=", which unassigns it as NONE does): said with their line,
  // never counted as problems.
  std::vector<ControlsProblem> notes;
};

ControlsParse zarn_input_parse_controls_ini(const char* bytes, size_t length);
void zarn_input_add_problem(ControlsParse& result, int32_t line, std::string text);

// A setting's value text: an optional trailing "%", a decimal comma or point, fixed or
// exponent notation; the percentage when the whole text is a number from 0 to 100.
std::optional<double> zarn_input_parse_percent(std::string_view value);
