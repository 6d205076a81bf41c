/*
 * Raises the priority of the process's threads while it ends, and logs how long the end took.
 * start_exit_priority_helper parks a detached thread on `kick`; raise_exit_priority lifts the
 * calling thread and wakes the helper, which runs helper_pass again and again until `stop`.
 * log_exit stops the helper first and then writes the exit line from the mark of
 * mark_end_of_game_loop. Both threads share one ExitSequence: events and atomics carry what
 * crosses between them, and each plain field is touched by one side only.
 */
#include "host/exit_sequence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/settings.h"
#include "portable/thread_start.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr size_t kHelperStack = 64 * 1024;
constexpr int64_t kPassInterval_ms = 100;
constexpr int64_t kHelperWait_ms = 2000;
// The nice value of the highest priority; threads at it are left alone.
constexpr int kHighestNice = -20;

double ms_between(int64_t from_ns, int64_t to_ns) { return double(to_ns - from_ns) / 1e6; }

// Threads of the process a pass looks at, at most.
constexpr size_t kMaxThreads = 1024;

// The thread ids of this process, from /proc, without allocating: the pass runs beside the
// main thread's shutdown, which unloads libraries, and an allocation then may wait on the
// loader's lock (sanitizers unwind the stack at every allocation). False when the list cannot
// be read.
bool process_threads(unsigned* out, size_t* count, int* error) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return *error = errno, false;
  // The kernel's records begin with 64-bit fields and are read in place, hence the alignment.
  alignas(8) char buffer[4096];
  *count = 0;
  for (;;) {
    // Each call fills the buffer with whole records; 0 is the end of the directory and -1 an
    // error, and either ends the loop with the ids gathered so far.
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      // The dot test skips "." and ".."; ids beyond kMaxThreads are dropped.
      if (entry->d_name[0] != '.' && *count < kMaxThreads) out[(*count)++] = unsigned(std::strtoul(entry->d_name, nullptr, 10));
      at += entry->d_reclen;
    }
  }
  close(fd);
  return true;
}

void helper_pass(ExitSequence* exit, uint32_t pass) {
  const int64_t start = host_now_ns();
  unsigned threads[kMaxThreads];
  size_t count = 0;
  int error = 0;
  if (!process_threads(threads, &count, &error)) {
    zarn_log(LogKind::platform, "exit: thread list not available (error %lu: %s): thread priorities unchanged",
             (unsigned long)error, std::strerror(error));
    return;
  }
  // A thread already at -20 counts in neither: of 12 threads with 10 raised, 1 refused and 1 at
  // -20, the line says 10 raised, of 12, 1 not changed.
  uint32_t raised = 0, not_changed = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned tid = threads[i];
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (nice == -1 && errno != 0) {
      ++not_changed;  // ended meanwhile
    } else if (nice > kHighestNice) {
      if (sys::set_thread_priority(tid, sys::ThreadPriority::highest)) ++raised;
      else ++not_changed;
    }
  }
  // Later passes stay silent unless they changed something or failed on more threads than the pass
  // before: 2 after 2 is not logged, 3 after 2 is.
  if (pass == 0 || raised > 0 || not_changed > exit->not_changed_before)
    zarn_log(LogKind::platform,
             "exit: %u threads of the process raised to the highest priority, of %u (%u not changed: ended or "
             "refused), in %.1f ms (helper thread, pass %u, started %.1f ms after the request)",
             raised, unsigned(count), not_changed, ms_between(start, host_now_ns()), pass,
             ms_between(exit->wake_ns.load(), start));
  exit->not_changed_before = not_changed;
}

}  // namespace

bool exit_boost_enabled(ExitSequence* exit) {
  if (!exit->boost_read) {
    exit->boost = env_choice_or("ZARN_EXIT_BOOST", kSwitchWords, 1) == 1;
    exit->boost_read = true;
  }
  return exit->boost;
}

void start_exit_priority_helper(ExitSequence* exit) {
  if (!exit_boost_enabled(exit) || exit->helper_running) return;
  // Cleared before the thread exists: a manual-reset event still set from an earlier run would let
  // the new helper through at once.
  exit->woken = false;
  exit->kick.reset();
  exit->stop.reset();
  exit->done.reset();
  exit->helper_running = sys::start_detached_thread(
      kHelperStack, "zarn exit priority helper",
      [](void* e) { exit_priority_helper_thread(static_cast<ExitSequence*>(e)); }, exit);
  if (!exit->helper_running)
    zarn_log(LogKind::platform, "exit: no thread priority helper (error %lu: %s)", (unsigned long)errno,
             std::strerror(errno));
}

void exit_priority_helper_thread(ExitSequence* exit) {
  exit->kick.wait(-1);
  // Without `woken` the kick came from the stop alone, and the helper ends without a pass.
  if (exit->woken.load()) {
    sys::set_current_thread_priority(sys::ThreadPriority::highest);
    for (uint32_t pass = 0;; ++pass) {
      helper_pass(exit, pass);
      // The wait is both the pause between passes and the stop check, so a stop cuts the pause
      // short.
      if (exit->stop.wait(kPassInterval_ms)) break;
    }
  }
  exit->done.set();
}

void mark_end_of_game_loop(ExitSequence* exit) {
  exit->loop_end_ns = host_now_ns();
  exit->loop_end_set = true;
}

void raise_exit_priority(ExitSequence* exit, const char* reason) {
  if (!exit_boost_enabled(exit)) return;
  const bool raised = sys::set_current_thread_priority(sys::ThreadPriority::highest);
  if (exit->helper_running) {
    // `wake_ns` and `woken` are stored before the kick, because the helper reads them as soon as
    // it wakes.
    exit->wake_ns.store(host_now_ns());
    exit->woken = true;
    exit->kick.set();
  }
  zarn_log(LogKind::platform, "exit: priority raised for the end of the process (%s): %s, %s", reason,
           raised ? "high priority class" : "priority class unchanged (failed)",
           exit->helper_running ? "helper thread raising each thread" : "no helper thread");
}

void wait_exit_priority_helper(ExitSequence* exit) {
  if (!exit->helper_running) return;
  // Both events are needed: a helter never woken waits on `kick`, one between passes on `stop`.
  exit->stop.set();
  exit->kick.set();
  if (!exit->done.wait(kHelperWait_ms))
    zarn_log(LogKind::platform, "exit: the thread priority helper is still running after 2 s");
  exit->helper_running = false;
}

int log_exit(ExitSequence* exit, int code) {
  // Waiting first means that the seconds logged below include the wait for the helper.
  wait_exit_priority_helper(exit);
  // A run without a game loop (the REL test) has no time to give: never one that was not measured.
  if (exit->loop_end_set)
    zarn_log(LogKind::platform, "exit: code %d, %.2f s after the end of the game loop", code,
             double(host_now_ns() - exit->loop_end_ns) / 1e9);
  else
    zarn_log(LogKind::platform, "exit: code %d, no game loop ran", code);
  return code;
}

}  // namespace zarn::platform
