// The timing log (ZARN_TIMING_LOG): a CSV file of what each per-field, begin-frame and
// per-image step took. Header "kind,host_us,emu_us,a,b,c,d,e"; B lines from begin frame, P
// lines from the per-image step, F lines from the per-field step. host_us is the host's
// monotonic clock in whole microseconds; emu_us the emulated seconds times 1e6, truncated.
// Owned by the host object, opened at connect and closed by the final report. Main thread.
#pragma once
#include <cstdint>
#include <cstdio>

namespace zarn::platform {

struct Host;

// Opens ZARN_TIMING_LOG with a 1 MiB buffer and writes the header; a file that cannot be
// written logs one warning and leaves the log off.
void open_timing_log(Host* host);
void close_timing_log(Host* host);

int64_t timing_host_us();
inline int64_t timing_us(double seconds) { return int64_t(seconds * 1e6); }

}  // namespace zarn::platform
