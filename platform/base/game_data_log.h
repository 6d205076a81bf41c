// One kind of problem in game data (a register value, texture format or wrap mode the console
// accepts but the platform does not handle): the first few are logged as warnings, later ones
// are only counted. Any thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/base/log.h"

namespace corvane::log {

class GameDataLog {
 public:
  static constexpr uint64_t kLogged = 5;
  explicit constexpr GameDataLog(const char* message) : message_(message) {}

  template <typename... Args>
  void report(const Module& module, const Args&... args) {
    const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed);
    if (n >= kLogged) return;
    warn(module, fmt::runtime(message_), args...);
    if (n + 1 == kLogged) log::warn(module, "(further reports of this kind are only counted)");
  }
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  const char* message_;
  std::atomic<uint64_t> count_{0};
};

}  // namespace corvane::log
