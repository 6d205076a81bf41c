/*
 * Takes the lock by exchanging 1 into the word until the old value is 0, pausing for 64 tries,
 * then yielding the thread between tries.
 */
#include "runtime/log/spin_lock.h"

#include "portable/sleep.h"

void zarn_spin_lock(ZarnSpinLock* lock) {
  for (uint32_t attempt = 0; lock->word.exchange(1, std::memory_order_acquire) != 0; ++attempt) {
    if (attempt < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      zarn::sys::yield_thread();
    }
  }
}

void zarn_spin_unlock(ZarnSpinLock* lock) { lock->word.exchange(0, std::memory_order_release); }
