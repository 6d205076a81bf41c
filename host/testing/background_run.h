// Test support: a program run in the background through the shell, so that a test can watch
// its log and files while it runs and send it signals. Its streams go to files in `folder`; its
// environment holds only what a headless run needs (run_program.h) and the given variables.
// Killed at destruction when it is still running. Test threads only.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "host/run_program.h"

namespace zarn::testing {

class BackgroundRun {
 public:
  // `args` follows the quoted program path; `vars` holds extra NAME='value' words. With
  // `stdout_fd` the program's standard output is that descriptor (a pipe the test reads, say),
  // not the file; the caller still holds its own copy.
  BackgroundRun(const std::string& program, const std::string& args, const std::string& folder,
                const std::string& vars = "", int stdout_fd = -1)
      : out_(folder + "/out.txt"), err_(folder + "/err.txt") {
    const std::string out = stdout_fd >= 0 ? "" : " >" + quote(out_);
    const std::string line = "exec env -i PATH=" + quote(env("PATH")) + " HOME=" + quote(folder) +
                             " ZARN_DAWN_LIBRARY=" + quote(env("ZARN_DAWN_LIBRARY")) +
                             " ZARN_FATAL_DIALOG=log " + clean_run_rtc_setting() + " SDL_AUDIODRIVER=dummy " +
                             sanitizer_settings() + headless_settings(folder) + vars + " " + quote(program) + " " +
                             args + out + " 2>" + quote(err_) + " </dev/null";
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundRun() {
    if (pid_ && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return pid_ != 0; }
  // The program's process id (the shell execs it).
  pid_t pid() const { return pid_; }
  void signal(int number) { kill(pid_, number); }
  // Waits (at most two minutes) until `done` holds; false when the program ended first and it
  // still does not hold then.
  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 12000; ++i) {
      if (done()) return true;
      if (ended()) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits (at most two minutes) until stderr holds `line`; false when the program ended first.
  bool wait_for(const std::string& line) {
    return wait_until([&] { return slurp(err_).find(line) != std::string::npos; });
  }
  // Whether the program has ended (its status is then kept).
  bool ended() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // Waits at most two minutes for the end, running `meanwhile` between the looks.
  bool wait_end(const std::function<void()>& meanwhile = {}) {
    for (int i = 0; i < 12000 && !ended(); ++i) {
      if (meanwhile) meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended_;
  }
  int status() const { return status_; }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
};

}  // namespace zarn::testing
