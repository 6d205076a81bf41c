/*
 * Opens a run's output file for writing; a FIFO without a reader is tried again and again, so that
 * a stop signal can end the wait between two tries.
 */
#include "host/output_file.h"

#include <cerrno>

#include "portable/files.h"
#include "portable/sleep.h"
#include "portable/stop_signals.h"
#include "runtime/log/printable_text.h"
#include "runtime/user/user.h"

namespace zarn::platform {
namespace {

constexpr uint32_t kReaderPollMs = 20;

}  // namespace

FILE* open_output_file(const std::string& path, const char* what, bool* stopped) {
  *stopped = false;
  if (!sys::is_fifo(path)) return zarn_fopen_utf8(path.c_str(), "w");
  FILE* file = sys::open_fifo_writer_now(path);
  // Only ENXIO, a FIFO with no reader yet, leads to the wait; other errors go straight back to the
  // caller.
  if (file || errno != ENXIO) return file;
  // Noted from now on (never the default end of the process): the wait looks at them.
  sys::install_stop_signals();
  std::fprintf(stderr, "zarn: %s %s is a FIFO: waiting for a reader\n", what, printable_text(path).c_str());
  while (!(file = sys::open_fifo_writer_now(path)) && errno == ENXIO) {
    // Looked at after each failed try, so a stop waits for about one sleep at most.
    if (const int signal = sys::stop_signal_received()) {
      std::fprintf(stderr, "zarn: %s received while waiting for a reader of the FIFO %s (%s): not written\n",
                   sys::stop_signal_name(signal), printable_text(path).c_str(), what);
      *stopped = true;
      return nullptr;
    }
    sys::sleep_ms(kReaderPollMs);
  }
  return file;
}

}  // namespace zarn::platform
