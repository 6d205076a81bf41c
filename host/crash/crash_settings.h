// The crash handler's settings, read once at installation: whether it is on, the suspension
// limit, the watchdog's limits and the two crash tests that act on a report in progress.
// A pure function of the variables' values, so that the rules can be checked on a table.
#pragma once
#include <cstdint>

#include "host/crash/crash_state.h"

namespace zarn::platform {

struct CrashSettings {
  bool enabled = true;
  uint32_t suspend_limit_ms = kDefaultSuspendLimitMs;
  SuspendedTest suspended_test = SuspendedTest::off;
  uint32_t suspended_test_ms = 0;
  DumpTest dump_test = DumpTest::off;
  uint32_t watchdog_limit = kDefaultWatchdogSeconds;  // 0: no watchdog at all
  uint32_t startup_limit = kDefaultWatchdogSeconds;
};

// `get` returns a variable's value or null when unset.
using SettingGetter = const char* (*)(const char* name, void* user);
CrashSettings read_crash_settings(SettingGetter get, void* user);
// The same from the process environment.
CrashSettings read_crash_settings();

}  // namespace zarn::platform
