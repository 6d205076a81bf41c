#include "host/console_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kPollMs = 100;  // how often a reader blocked on a silent pipe looks at its stop flag
constexpr auto kDrainWait = std::chrono::milliseconds(2000);
constexpr auto kStopWait = std::chrono::milliseconds(1000);

struct ConsoleState {
  bool capture_set_up = false;     // console_capture_start ran
  bool streams_usable = false;     // stdout or stderr was usable at start: never touched
  bool console_opened = false;     // the one effective open_console ran
  bool capturing = false;          // stdout and stderr go to the pipe
  int read_fd = -1;
  std::thread reader;
  int request = -1;

  std::mutex mutex;  // guards everything below, shared with the reader
  std::condition_variable ended;
  bool reader_done = false;
  std::string kept;
  size_t dropped = 0;
  std::atomic<bool> stop{false};
};

ConsoleState& state() {
  static ConsoleState s;
  return s;
}

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A descriptor of the pipe at 3 or above, so that pointing 1 and 2 at it never closes it.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

void reader_thread(int fd) {
  ConsoleState& s = state();
  char chunk[kReadChunk];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (s.stop.load()) break;
      continue;
    }
    const ssize_t n = ready < 0 ? -1 : read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every write end is closed (or the pipe failed)
    std::lock_guard lock(s.mutex);
    const size_t room = kConsoleKeptBytes - s.kept.size();
    const size_t take = size_t(n) < room ? size_t(n) : room;
    s.kept.append(chunk, take);
    s.dropped += size_t(n) - take;
  }
  std::lock_guard lock(s.mutex);
  s.reader_done = true;
  s.ended.notify_all();
}

// Points descriptor `target` at `path`; true when it worked.
bool point_at(int target, const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool ok = dup2(fd, target) == target;
  close(fd);
  return ok;
}

}  // namespace

void console_capture_start() {
  ConsoleState& s = state();
  if (s.capture_set_up) return;
  s.capture_set_up = true;
  if (descriptor_open(STDOUT_FILENO) || descriptor_open(STDERR_FILENO)) {
    s.streams_usable = true;
    return;
  }
  std::atexit(console_close_at_exit);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const int read_fd = above_standard(fds[0]);
  const int write_fd = above_standard(fds[1]);
  if (read_fd < 0 || write_fd < 0) {
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
    return;
  }
  const bool out = dup2(write_fd, STDOUT_FILENO) == STDOUT_FILENO;
  const bool err = dup2(write_fd, STDERR_FILENO) == STDERR_FILENO;
  close(write_fd);  // the standard descriptors hold the write end now
  if (!out && !err) {
    close(read_fd);
    return;
  }
  // Nothing has been written yet; unbuffered, so nothing waits in a buffer when the decision
  // moves the descriptors.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  s.read_fd = read_fd;
  s.capturing = true;
  try {
    s.reader = std::thread(reader_thread, read_fd);
  } catch (...) {
    close(read_fd);
    s.read_fd = -1;
  }
}

void console_capture_stop(std::string* kept, size_t* dropped) {
  ConsoleState& s = state();
  if (s.reader.joinable()) {
    std::unique_lock lock(s.mutex);
    if (!s.ended.wait_for(lock, kDrainWait, [&] { return s.reader_done; })) {
      // A child process may still hold a write end: stop reading instead of waiting for it.
      s.stop.store(true);
      s.ended.wait_for(lock, kStopWait, [&] { return s.reader_done; });
    }
    const bool done = s.reader_done;
    lock.unlock();
    if (done) {
      s.reader.join();
      close(s.read_fd);
    } else {
      s.reader.detach();  // it ends at its next poll; the descriptor stays with it
    }
    s.read_fd = -1;
  }
  s.capturing = false;
  std::lock_guard lock(s.mutex);
  if (kept) *kept = std::move(s.kept);
  if (dropped) *dropped = s.dropped;
  s.kept.clear();
  s.dropped = 0;
}

void open_console(int mode) {
  ConsoleState& s = state();
  if (!s.capture_set_up || s.streams_usable || s.console_opened || !s.capturing) return;
  s.console_opened = true;
  std::fflush(stdout);
  std::fflush(stderr);
  const bool wanted = mode == kConsoleOpen || mode == kConsoleAttach;
  // Moving both descriptors closes the pipe's write ends, so the reader sees its end.
  bool attached = wanted && point_at(STDOUT_FILENO, "/dev/tty", O_WRONLY);
  if (attached && !point_at(STDERR_FILENO, "/dev/tty", O_WRONLY)) attached = false;
  if (!attached) {
    point_at(STDOUT_FILENO, "/dev/null", O_WRONLY);
    point_at(STDERR_FILENO, "/dev/null", O_WRONLY);
  }
  if (attached && !descriptor_open(STDIN_FILENO)) point_at(STDIN_FILENO, "/dev/tty", O_RDONLY);
  std::string kept;
  size_t dropped = 0;
  console_capture_stop(&kept, &dropped);
  if (attached) {
    std::fwrite(kept.data(), 1, kept.size(), stdout);
    if (dropped)
      std::fprintf(stdout, "[console] %zu bytes of earlier output dropped (only the first %zu are kept)\n", dropped,
                   kConsoleKeptBytes);
    std::fflush(stdout);
  }
  zarn_log(LogKind::platform, "console: %s; %zu bytes of earlier output %s",
           attached ? "attached to the terminal" : "none", kept.size() + dropped, attached ? "written to it" : "dropped");
}

void console_close_at_exit() {
  if (state().console_opened) return;
  open_console(state().request == 0 ? kConsoleNone : kConsoleAttach);
}

void set_console_request(int value) { state().request = value; }
int console_request() { return state().request; }
bool console_capture_active() { return state().capturing; }

}  // namespace zarn::platform
