/*
 * Reads text and path settings from the environment, using the caller's fallback, or an empty
 * string for a null one.
 */
#include "host/settings.h"

#include "runtime/log/setting_number.h"

namespace zarn::platform {

std::string env_string(const char* name, const char* fallback) {
  if (const char* value = env_value(name)) return value;
  return fallback ? fallback : "";
}

std::string env_path(const char* name, const char* fallback) { return env_string(name, fallback); }

}  // namespace zarn::platform
