// Nanoseconds from the processor's time-stamp counter: a fixed-point scale (32 fraction bits)
// measured against the system's monotonic clock once per process. Pure arithmetic; used by
// clock.cc and its tests only.
#pragma once
#include <cstdint>

namespace zarn::sys::detail {

struct TscScale {
  uint64_t tsc0 = 0, ns0 = 0;  // the anchor: one counter reading and its time
  uint64_t mult = 0;           // nanoseconds per counter tick, times 2^32
};

// The scale of two (counter, nanoseconds) readings; the second must be later than the first.
inline TscScale make_tsc_scale(uint64_t tsc0, uint64_t ns0, uint64_t tsc1, uint64_t ns1) {
  TscScale s;
  s.tsc0 = tsc0;
  s.ns0 = ns0;
  const uint64_t dt = tsc1 - tsc0;  // the counter may wrap in between
  s.mult = static_cast<int64_t>(dt) > 0
               ? static_cast<uint64_t>((static_cast<unsigned __int128>(ns1 - ns0) << 32) / dt)
               : 0;
  return s;
}

// Time of a counter reading; readings before the anchor (a core slightly behind) give the
// anchor's time. No overflow for any reading.
inline uint64_t tsc_to_ns(const TscScale& s, uint64_t tsc) {
  if (static_cast<int64_t>(tsc - s.tsc0) < 0) return s.ns0;
  return s.ns0 + static_cast<uint64_t>((static_cast<unsigned __int128>(tsc - s.tsc0) * s.mult) >> 32);
}

}  // namespace zarn::sys::detail
