/*
 * Starts detached threads and maps three priorities to nice values. The function, its argument and
 * the name travel to the new thread in a heap block, which the new thread frees, or the starter if
 * creation fails.
 */
#include "portable/thread_start.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zarn::sys {
namespace {

struct Start {
  void (*fn)(void*);
  void* arg;
  char name[16];
};

void* run(void* p) {
  // Copied out and freed before fn runs, so nothing leaks even if fn ends the thread itself.
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  pthread_setname_np(pthread_self(), start.name);
  start.fn(start.arg);
  return nullptr;
}

int nice_of(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::lowest: return 19;
    case ThreadPriority::highest: return -20;
    default: return 0;
  }
}

}  // namespace

bool start_detached_thread(size_t stack_bytes, const char* name, void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  // The thread calls return their error rather than set errno, which the caller words.
  if (const int error = pthread_attr_init(&attr); error != 0) {
    errno = error;
    return false;
  }
  // A size below the system's minimum would be refused and leave the default stack in force, so it
  // is raised.
  const size_t stack = stack_bytes < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stack_bytes;
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  Start* start = new Start{fn, arg, {}};
  // The zero-filled array is one byte longer than the copy, so a cut name stays terminated.
  std::strncpy(start->name, name ? name : "", sizeof start->name - 1);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, run, start);
  pthread_attr_destroy(&attr);
  if (error == 0) return true;
  // No thread took the block over, so it is still owned here.
  delete start;
  errno = error;
  return false;
}

bool priority_restorable() {
  if (geteuid() == 0) return true;
  rlimit limit{};
  // RLIMIT_NICE n allows nice values down to 20 - n.
  return getrlimit(RLIMIT_NICE, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 20);
}

bool set_current_thread_priority(ThreadPriority priority) {
  return set_thread_priority(unsigned(syscall(SYS_gettid)), priority);
}

bool set_thread_priority(unsigned tid, ThreadPriority priority) {
  // A signal handler may call this, and the code it interrupted must find its errno unchanged.
  const int saved = errno;
  const bool ok = syscall(SYS_setpriority, PRIO_PROCESS, tid, nice_of(priority)) == 0;
  errno = saved;
  return ok;
}

}  // namespace zarn::sys
