// Threads with a chosen stack size, and the calling thread's scheduling priority, in place of
// the system's thread creation with a stack size and its thread priorities.
#pragma once
#include <cstddef>

namespace zarn::sys {

// Starts fn(arg) on a new detached thread with `stack_bytes` of stack; false with the system's
// error in errno when it refused (EAGAIN: no resources or a thread limit). The thread's name is
// set before fn runs (at most 15 bytes are kept).
bool start_detached_thread(size_t stack_bytes, const char* name, void (*fn)(void*), void* arg);

// Scheduling priority of the calling thread, best effort: lowest, normal and highest map to
// the nice values 19, 0 and -20. Raising it needs a right that ordinary users may lack; a
// refused change leaves it as it was and returns false.
enum class ThreadPriority { lowest, normal, highest };
bool set_current_thread_priority(ThreadPriority priority);
// The same for thread `tid` of this process (async-signal-safe: one system call).
bool set_thread_priority(unsigned tid, ThreadPriority priority);
// Whether a thread lowered to the lowest priority may come back to normal (the user's right
// to raise priorities, or root).
bool priority_restorable();

}  // namespace zarn::sys
