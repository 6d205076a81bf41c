#include "host/settings.h"

#include <cstdlib>

#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::platform {
namespace {

// Longest path value the path reader accepts, with its terminator.
constexpr size_t kPathCapacity = 4096;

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

}  // namespace zarn::platform
