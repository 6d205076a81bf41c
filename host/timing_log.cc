/*
 * Opens an optional CSV log of timings at the path set in ZARN_TIMING_LOG, hands the stream and
 * its buffer to the Host, and closes it; with no path or a failed open, the run goes on without
 * one.
 */
#include "host/timing_log.h"

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "host/settings.h"
#include "portable/files.h"
#include "portable/output_file.h"
#include "portable/printable_text.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr size_t kTimingLogBuffer = 1 << 20;

}  // namespace

void open_timing_log(Host* host) {
  const std::string path = env_path("ZARN_TIMING_LOG", "");
  if (path.empty()) return;
  bool stopped = false;
  std::string problem;
  const std::string shown = printable_text(path);
  FILE* file = sys::open_output_file(path, "ZARN_TIMING_LOG", &stopped, &problem);
  if (!file) {
    if (stopped) return;
    zarn_log(LogKind::platform, "warning: cannot write the timing log %s (ZARN_TIMING_LOG): %s: no timing log",
             shown.c_str(), problem.c_str());
    return;
  }
  host->timing_log_buffer = std::make_unique<char[]>(kTimingLogBuffer);
  // setvbuf must come before the first write to the stream, and the buffer must outlive the
  // stream, so the Host owns it.
  std::setvbuf(file, host->timing_log_buffer.get(), _IOFBF, kTimingLogBuffer);
  std::fputs("kind,host_us,emu_us,a,b,c,d,e\n", file);
  host->timing_log = file;
}

void close_timing_log(Host* host) {
  if (!host->timing_log) return;
  // fclose writes out what the buffer still holds, up to 1 MiB, so a full disk may show only here.
  if (std::fclose(host->timing_log) != 0)
    zarn_log(LogKind::platform, "warning: the timing log could not be completed (%s)", std::strerror(errno));
  // Cleared even after a failed close, since the stream is gone either way; a second call then
  // returns at once.
  host->timing_log = nullptr;
}

// Whole microseconds, the rest dropped: 1999 ns gives 1.
int64_t timing_host_us() { return host_now_ns() / 1000; }

}  // namespace zarn::platform
