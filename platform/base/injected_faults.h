// A count of faults a test asked a piece of start-up to suffer: each `take` uses one up while
// any are left. Nothing sets one in the program, where `take` is one atomic load. Any thread.
#pragma once
#include <atomic>
#include <cstdint>

namespace corvane {

class InjectedFaults {
 public:
  void set(uint32_t count) { left_.store(count); }
  // True when a fault was left (and is now used up).
  bool take() {
    uint32_t left = left_.load();
    while (left != 0 && !left_.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
  }

 private:
  std::atomic<uint32_t> left_{0};
};

}  // namespace corvane
