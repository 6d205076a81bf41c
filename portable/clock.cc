#include "portable/clock.h"

#include <time.h>

namespace zarn::sys {

uint64_t monotonic_ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t monotonic_frequency() { return 1000000000ull; }

double ticks_to_seconds(int64_t ticks) { return double(ticks) / double(monotonic_frequency()); }

}  // namespace zarn::sys
