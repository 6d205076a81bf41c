#include "host/crash/crash_settings.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/log/setting_choice.h"
#include "runtime/log/setting_number.h"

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

// A decimal count of seconds or milliseconds: nullopt when unset or empty, and after the
// setting's refusal line for anything but a whole 32-bit number.
std::optional<uint32_t> number(SettingGetter get, void* user, const char* name, const char* instead) {
  const char* v = get(name, user);
  if (!v || !*v) return std::nullopt;
  const auto n = setting_unsigned(name, v, 0, UINT32_MAX, instead, 10);
  return n ? std::optional<uint32_t>(uint32_t(*n)) : std::nullopt;
}

std::string used(uint32_t seconds) { return std::to_string(seconds) + " used"; }

const char* from_environment(const char* name, void*) { return std::getenv(name); }

}  // namespace

CrashSettings read_crash_settings(SettingGetter get, void* user) {
  CrashSettings c;
  if (const char* v = bounded(get, user, "ZARN_CRASH_HANDLER", kSwitchMax); v && v[0] == '0') c.enabled = false;
  if (auto seconds = number(get, user, "ZARN_CRASH_SUSPEND_LIMIT", used(kDefaultSuspendLimitMs / 1000).c_str()))
    c.suspend_limit_ms = std::clamp<uint32_t>(*seconds, 1, kSuspendLimitMaxSeconds) * 1000;
  if (const char* v = bounded(get, user, "ZARN_CRASH_TEST_SUSPENDED", kNumberMax)) {
    if (strcasecmp(v, "heap") == 0) {
      c.suspended_test = SuspendedTest::heap;
    } else if (strcasecmp(v, "fault") == 0) {
      c.suspended_test = SuspendedTest::fault;
    } else if ((c.suspended_test_ms = number(get, user, "ZARN_CRASH_TEST_SUSPENDED", "no test").value_or(0)) != 0) {
      c.suspended_test = SuspendedTest::sleep;
    }
  }
  if (const char* v = bounded(get, user, "ZARN_CRASH_TEST_DUMP", kNumberMax)) {
    constexpr const char* kDumpTestWords[] = {"false", "fault"};  // DumpTest::fail, DumpTest::fault
    if (const auto word = setting_choice("ZARN_CRASH_TEST_DUMP", v, kDumpTestWords, "no minidump test", LetterCase::any))
      c.dump_test = *word == 0 ? DumpTest::fail : DumpTest::fault;
  }
  c.watchdog_limit =
      number(get, user, "ZARN_WATCHDOG", used(kDefaultWatchdogSeconds).c_str()).value_or(kDefaultWatchdogSeconds);
  c.startup_limit = c.watchdog_limit > kStartupFollowsAbove ? c.watchdog_limit : kDefaultWatchdogSeconds;
  c.startup_limit = number(get, user, "ZARN_WATCHDOG_STARTUP", used(c.startup_limit).c_str()).value_or(c.startup_limit);
  return c;
}

CrashSettings read_crash_settings() { return read_crash_settings(from_environment, nullptr); }

}  // namespace zarn::platform
