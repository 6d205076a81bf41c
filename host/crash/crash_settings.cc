#include "host/crash/crash_settings.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace zarn::platform {
namespace {

constexpr size_t kSwitchMax = 259;
constexpr size_t kNumberMax = 31;
constexpr uint32_t kSuspendLimitMaxSeconds = 3600;
// A game-loop limit above this also sets the start-up limit; below, start-up keeps 60 s.
constexpr uint32_t kStartupFollowsAbove = 60;

// The value when it is set and its length lies in [1, max]; else null (counts as unset).
const char* bounded(SettingGetter get, void* user, const char* name, size_t max) {
  const char* v = get(name, user);
  if (!v) return nullptr;
  const size_t n = std::strlen(v);
  return n >= 1 && n <= max ? v : nullptr;
}

// An unsigned decimal number from the start of the text (no digits: 0).
uint32_t leading_number(const char* v) {
  uint64_t n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    n = n * 10 + uint64_t(*v - '0');
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return uint32_t(n);
}

const char* from_environment(const char* name, void*) { return std::getenv(name); }

}  // namespace

CrashSettings read_crash_settings(SettingGetter get, void* user) {
  CrashSettings c;
  if (const char* v = bounded(get, user, "ZARN_CRASH_HANDLER", kSwitchMax); v && v[0] == '0') c.enabled = false;
  if (const char* v = bounded(get, user, "ZARN_CRASH_SUSPEND_LIMIT", kNumberMax)) {
    uint32_t seconds = leading_number(v);
    if (seconds == 0) seconds = 1;
    if (seconds > kSuspendLimitMaxSeconds) seconds = kSuspendLimitMaxSeconds;
    c.suspend_limit_ms = seconds * 1000;
  }
  if (const char* v = bounded(get, user, "ZARN_CRASH_TEST_SUSPENDED", kNumberMax)) {
    if (strcasecmp(v, "heap") == 0) {
      c.suspended_test = SuspendedTest::heap;
    } else if (strcasecmp(v, "fault") == 0) {
      c.suspended_test = SuspendedTest::fault;
    } else if ((c.suspended_test_ms = leading_number(v)) != 0) {
      c.suspended_test = SuspendedTest::sleep;
    }
  }
  if (const char* v = bounded(get, user, "ZARN_CRASH_TEST_DUMP", kNumberMax)) {
    if (strcasecmp(v, "false") == 0) c.dump_test = DumpTest::fail;
    else if (strcasecmp(v, "fault") == 0) c.dump_test = DumpTest::fault;
  }
  if (const char* v = bounded(get, user, "ZARN_WATCHDOG", kNumberMax)) c.watchdog_limit = leading_number(v);
  c.startup_limit = c.watchdog_limit > kStartupFollowsAbove ? c.watchdog_limit : kDefaultWatchdogSeconds;
  if (const char* v = bounded(get, user, "ZARN_WATCHDOG_STARTUP", kNumberMax)) c.startup_limit = leading_number(v);
  return c;
}

CrashSettings read_crash_settings() { return read_crash_settings(from_environment, nullptr); }

}  // namespace zarn::platform
