// The end of the process, kept fast on a loaded machine: the mark taken when the game loop
// ends, the exit priority boost with its helper thread (started by the hardware connect unless
// ZARN_EXIT_BOOST is "0"; woken at the end of the game, it raises every thread of the process
// to the highest priority every 100 ms) and the exit line. The runtime main owns one in static
// storage, so a helper left behind never outlives it. Main thread, except the helper's routine.
#pragma once
#include <atomic>
#include <cstdint>

#include "portable/event.h"

namespace zarn::platform {

struct ExitSequence {
  int64_t loop_end_ns = 0;
  bool loop_end_set = false;
  // The helper thread: `kick` is set by the boost (with `woken`) and by the stop (with `stop`);
  // `done` when it returned.
  bool helper_running = false;
  std::atomic<bool> woken{false};
  sys::Event kick{sys::Event::manual_reset}, stop{sys::Event::manual_reset}, done{sys::Event::manual_reset};
  std::atomic<int64_t> wake_ns{0};
  uint32_t not_changed_before = 0;  // the helper's count of the previous pass
  bool boost_read = false, boost = true;  // ZARN_EXIT_BOOST, read at the first use
};

// ZARN_EXIT_BOOST exactly "0" switches the boost and its helper off; read once, so that a
// refused value is said once.
bool exit_boost_enabled(ExitSequence* exit);
// Starts the helper once ("exit: no thread priority helper (error %lu)" when it cannot).
void start_exit_priority_helper(ExitSequence* exit);
// The helper's routine: waits for wake or stop; once woken, passes over the process's threads.
void exit_priority_helper_thread(ExitSequence* exit);
void mark_end_of_game_loop(ExitSequence* exit);
// Raises the calling thread's priority, wakes the helper and logs what happened with `reason`.
void raise_exit_priority(ExitSequence* exit, const char* reason);
// Stops the helper and waits for it at most 2 s (logged when it is still running).
void wait_exit_priority_helper(ExitSequence* exit);
// Waits for the helper, logs "exit: code %d, %.2f s after the end of the game loop" ("exit:
// code %d, no game loop ran" without a mark) and returns `code`.
int log_exit(ExitSequence* exit, int code);

}  // namespace zarn::platform
