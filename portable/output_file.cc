#include "portable/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "portable/files.h"
#include "portable/printable_path.h"
#include "portable/sleep.h"
#include "portable/stop_signals.h"

namespace zarn::sys {
namespace {

constexpr uint32_t kReaderPollMs = 20;

std::FILE* stream_of(int fd, int* code) {
  std::FILE* stream = fdopen(fd, "w");
  if (!stream) {
    *code = errno;
    close(fd);
  }
  return stream;
}

}  // namespace

std::FILE* open_output_file(const std::filesystem::path& path, const char* what, bool* stopped, std::string* problem) {
  *stopped = false;
  int code = 0;
  std::FILE* file = nullptr;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    // A character device takes a stream as it is (/dev/null, a terminal); a full one (/dev/full)
    // fails at the writes, which the stream's owner says.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd >= 0 && (file = stream_of(fd, &code))) return file;
    if (fd < 0) code = errno;
  } else if (!sys::is_fifo(path)) {
    const int fd = open_for_writing(path, nullptr, nullptr, &code);
    if (fd >= 0 && (file = stream_of(fd, &code))) return file;
  } else if ((file = open_fifo_writer_now(path)) || errno != ENXIO) {
    if (file) return file;
    code = errno;
  } else {
    // Noted from now on (never the default end of the process): the wait looks at them.
    install_stop_signals();
    const std::string name = printable_path(path);
    std::fprintf(stderr, "zarn: %s %s is a FIFO: waiting for a reader\n", what, name.c_str());
    while (!(file = open_fifo_writer_now(path)) && errno == ENXIO) {
      if (const int signal = stop_signal_received()) {
        std::fprintf(stderr, "zarn: %s received while waiting for a reader of the FIFO %s (%s): not written\n",
                     stop_signal_name(signal), name.c_str(), what);
        *stopped = true;
        return nullptr;
      }
      sleep_ms(kReaderPollMs);
    }
    if (file) return file;
    code = errno;
  }
  if (problem) *problem = file_problem(path, code, FileUse::write);
  return nullptr;
}

}  // namespace zarn::sys
