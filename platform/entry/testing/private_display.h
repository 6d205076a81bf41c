// Test support for the window tests of the entry points: a private Xvfb server of a chosen size
// (whatever display the caller has), a runtime folder, screenshots of its screen, and the log
// lines the platform delivered. One per test process; main thread.
#pragma once
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "portable/testing/temp_dir.h"

namespace corvane::testing {

class PrivateDisplay {
 public:
  PrivateDisplay(int width, int height) : width_(width), height_(height), dir_("corvane-display") {
    // The server picks a free display number itself and writes it to `ready` once it accepts
    // connections: a number chosen here from the files in /tmp could be taken by a server that
    // another test started meanwhile, and this test would then draw on that one.
    int ready[2];
    if (pipe(ready) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The server keeps no descriptor of the test's but its end of the pipe, and ends with the
    // process that started it: a death test's child that ends inside the platform layer leaves
    // its display behind, which would keep the death test's pipe open (the test waiting after the
    // death) and the test's own output.
    constexpr int kReadyFd = 3;
    const std::string fd = std::to_string(kReadyFd);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
      if (ready[1] != kReadyFd && dup2(ready[1], kReadyFd) != kReadyFd) _exit(127);
      close_range(kReadyFd + 1, ~0U, 0);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // A server that dies first closes the pipe without a number.
    std::string number;
    char c = 0;
    for (ssize_t n; pid_ > 0 && (n = read(ready[0], &c, 1)) != 0 && c != '\n';) {
      if (n < 0 && errno != EINTR) break;
      if (n == 1) number += c;
    }
    close(ready[0]);
    if (pid_ > 0 && (number.empty() || c != '\n')) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (pid_ <= 0) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  // Ends the server at once, as a crash of the X server does: its clients' connections break.
  void kill_server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // A private folder (also the runtime folder, mode 0700), removed with the display.
  const std::string& dir() const { return dir_.path(); }
  const std::string& name() const { return display_; }

  // The whole screen as RGB bytes, rows top to bottom; empty when the capture failed.
  std::vector<uint8_t> screenshot() const {
    const std::string file = dir_ / "shot.rgb";
    const std::string cmd = "DISPLAY=" + display_ + " import -window root -depth 8 rgb:" + file;
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size_t(width_) * height_ * 3) bytes.clear();
    return bytes;
  }

 private:
  int width_, height_;
  std::string display_;
  zarn::testing::TempDir dir_;
  pid_t pid_ = -1;
};

inline std::array<int, 3> rgb_at(const std::vector<uint8_t>& shot, int width, int x, int y) {
  const uint8_t* p = &shot[(size_t(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

// The platform's log lines ("level: text"), collected from its callback on any thread.
struct LogLines {
  static LogLines& instance() {
    static LogLines lines;
    return lines;
  }
  static void callback(uint32_t level, const char* module, const char* text, uint32_t) {
    LogLines& l = instance();
    std::lock_guard lock(l.mutex);
    l.lines.push_back(std::to_string(level) + " " + (module ? module : "") + ": " + text);
  }
  // Lines containing `part`, in order.
  std::vector<std::string> matching(const std::string& part) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace corvane::testing
