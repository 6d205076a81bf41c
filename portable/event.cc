/*
 * Builds an event on one atomic word, 0 for clear and 1 for set, that threads sleep on in the
 * kernel. set() stores 1 before it wakes the sleepers; wait() tests or takes the flag, sleeps only
 * while the word is 0, and starts over after each wake. The time limit is fixed once as a
 * deadline, so repeated wakes do not lengthen it.
 */
#include "portable/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zarn::sys {

namespace {
constexpr int64_t kNsPerMs = 1000000;

int64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

int64_t deadline_after_ms(int64_t timeout_ms) { return now_ns() + timeout_ms * kNsPerMs; }

int64_t ms_until(int64_t deadline) {
  const int64_t left = deadline - now_ns();
  // With 1 ns left this gives 1 ms, with 1000001 ns 2 ms; rounding down would give 0 and end the
  // wait early.
  return left <= 0 ? 0 : (left + kNsPerMs - 1) / kNsPerMs;
}

void futex_wait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeout_ms) {
  timespec limit{};
  timespec* relative = nullptr;
  if (timeout_ms >= 0) {
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_nsec = (timeout_ms % 1000) * 1000000;
    relative = &limit;
  }
  const int saved = errno;  // a signal handler must leave errno as it found it
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
  errno = saved;
}

void futex_wake_all(std::atomic<uint32_t>* word) {
  const int saved = errno;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  errno = saved;
}

void Event::set() {
  state_.store(1, std::memory_order_release);
  futex_wake_all(&state_);
}

void Event::reset() { state_.store(0, std::memory_order_release); }

bool Event::wait(int64_t timeout_ms) {
  const int64_t end = timeout_ms >= 0 ? deadline_after_ms(timeout_ms) : 0;
  for (;;) {
    if (kind_ == manual_reset) {
      if (state_.load(std::memory_order_acquire)) return true;
    } else {
      uint32_t one = 1;
      // When one set() wakes several threads, one of them turns 1 into 0; the others find 0 and
      // sleep again.
      if (state_.compare_exchange_strong(one, 0, std::memory_order_acq_rel)) return true;
    }
    int64_t left = -1;
    if (timeout_ms >= 0) {
      left = ms_until(end);
      if (left == 0) return false;
    }
    // If set() ran after the test above, the word is no longer 0 and this returns at once, so no
    // wake is lost.
    futex_wait(&state_, 0, left);
  }
}

}  // namespace zarn::sys
