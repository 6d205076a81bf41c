// A small spin lock for short critical sections that any thread (including a crash handler)
// may enter: no allocation, no system lock. Never hold two at once.
#pragma once
#include <atomic>
#include <cstdint>

struct ZarnSpinLock {
  std::atomic<uint32_t> word{0};
};

void zarn_spin_lock(ZarnSpinLock* lock);
void zarn_spin_unlock(ZarnSpinLock* lock);

class ZarnSpinGuard {
 public:
  explicit ZarnSpinGuard(ZarnSpinLock* lock) : lock_(lock) { zarn_spin_lock(lock_); }
  ~ZarnSpinGuard() { zarn_spin_unlock(lock_); }
  ZarnSpinGuard(const ZarnSpinGuard&) = delete;
  ZarnSpinGuard& operator=(const ZarnSpinGuard&) = delete;

 private:
  ZarnSpinLock* lock_;
};
