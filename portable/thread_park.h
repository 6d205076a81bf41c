// Holding another thread of the process still, in place of the system's thread suspension and
// context reads: a signal makes the thread save its registers into a slot and wait in its
// handler until it is released. The threads of the process are listed from /proc/self/task.
// Nothing here allocates; the park handler and `release_thread` are async-signal-safe.
//
// A slot passes idle -> requested (request_park) -> parked (the thread, once its registers are
// copied) -> idle (release_thread, exactly once). A thread that does not answer in time (it
// blocks the signal, or sleeps in the kernel) is given up; should the signal reach it later,
// its handler sees the slot no longer requested and returns at once.
#pragma once
#include <sys/types.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zarn::sys {

struct ParkSlot {
  enum State : uint32_t { idle = 0, requested = 1, copying = 2, parked = 3 };
  std::atomic<uint32_t> state{idle};
  uint32_t tid = 0;
  ucontext_t context;         // valid once parked; its fpregs point at `fpstate`
  struct _libc_fpstate fpstate;
};

// Installs the park handler (once per process). False when the system refused the signal.
bool install_park_handler();

// Asks thread `tid` to park in `slot`. False (slot idle) when the signal could not be sent. Every
// request is settled by await_park, so that several threads can be asked at once and answer
// within one time limit.
bool request_park(ParkSlot* slot, uint32_t tid);
// Waits for the thread asked through `slot` until `deadline` (event.h's deadline_after_ms). True
// when it is parked; false (slot idle again, the request withdrawn) when it did not answer in
// time, when `give_up` became non-zero meanwhile, or when the slot was idle.
bool await_park(ParkSlot* slot, int64_t deadline, const std::atomic<uint32_t>* give_up);
// One thread: request_park, then await_park for up to `timeout_ms`.
bool park_thread(ParkSlot* slot, uint32_t tid, int timeout_ms, const std::atomic<uint32_t>* give_up);

// Lets a parked thread go on. True when this call released it (it was parked); a second call,
// from this thread or another, finds it idle and returns false.
bool release_thread(ParkSlot* slot);

// Whether thread `tid` blocks the park signal (many libraries start their threads with every
// signal blocked): such a thread can never be parked.
bool blocks_park_signal(uint32_t tid);
// For a thread that waits in the kernel: the stack and instruction pointers of the user code
// that made the system call, as the kernel keeps them (/proc/self/task/N/syscall). False while
// the thread runs, or when the system does not tell.
bool syscall_registers(uint32_t tid, uint64_t* sp, uint64_t* pc);

// The ids of this process's threads into out[0..capacity); returns how many were stored.
size_t list_threads(uint32_t* out, size_t capacity);

// The system's name of thread `tid` ("comm", at most 15 bytes) into `out`; "" when unknown.
void thread_name_of(uint32_t tid, char* out, size_t capacity);

}  // namespace zarn::sys
