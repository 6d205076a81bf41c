/*
 * Builds the sleeps on nanosleep, with milliseconds converted to nanoseconds.
 */
#include "portable/sleep.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace zarn::sys {

void sleep_ns(uint64_t nanoseconds) {
  if (nanoseconds == 0) {
    yield_thread();
    return;
  }
  timespec left{time_t(nanoseconds / 1000000000ull), long(nanoseconds % 1000000000ull)};
  // An interrupted nanosleep writes the unslept rest into left, so the retry waits only for what
  // remains.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void sleep_ms(uint32_t milliseconds) { sleep_ns(uint64_t(milliseconds) * 1000000ull); }

void yield_thread() { sched_yield(); }

}  // namespace zarn::sys
