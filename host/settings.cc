#include "host/settings.h"

#include <cstdlib>

#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::platform {
namespace {

// Longest path value the path reader accepts, with its terminator.
constexpr size_t kPathCapacity = 4096;

void note_unparsable(const char* name, std::string_view text, ZeroNote note) {
  if (note != ZeroNote::zero_matters) return;
  zarn_log(LogKind::platform, "setting %s: \"%.*s\" is not a number, read as 0", name ? name : "?", int(text.size()),
           text.data());
}

}  // namespace

std::string env_string(const char* name, const char* fallback) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (value && *value) return value;
  return fallback ? fallback : "";
}

std::string env_path(const char* name, const char* fallback) {
  char value[kPathCapacity];
  if (name && zarn_getenv_utf8(name, value, sizeof value)) return value;
  return env_string(name, fallback);
}

double setting_double(const char* name, std::string_view text, ZeroNote note) {
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) {
    note_unparsable(name, text, note);
    return 0;
  }
  return value;
}

uint64_t setting_unsigned(const char* name, std::string_view text, int base, ZeroNote note) {
  const std::string copy(text);
  char* end = nullptr;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, base);
  if (end == copy.c_str()) {
    note_unparsable(name, text, note);
    return 0;
  }
  return value;
}

int64_t setting_integer(const char* name, std::string_view text, ZeroNote note) {
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str()) {
    note_unparsable(name, text, note);
    return 0;
  }
  return value;
}

}  // namespace zarn::platform
