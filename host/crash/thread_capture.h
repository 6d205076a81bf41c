// The capture of every other thread in the middle of a report: each is parked by a signal
// (its registers saved), its stack is copied, and it is let go again; the copies are unwound
// afterwards, so that the report shows where each thread stood without keeping it stopped.
// The suspension guard bounds how long threads stay parked: a thread that holds a lock the
// report needs (the heap's, the loader's) is released after the limit instead of blocking the
// report for ever. The tables are static: the capture allocates nothing. Reporter thread only,
// except the guard, which runs on its own thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "portable/thread_park.h"

namespace zarn::platform {

struct CrashHandlerState;

inline constexpr size_t kReportThreadMax = 256;
inline constexpr size_t kThreadFramesMax = 32;
inline constexpr size_t kStackCopyArea = 2 * 1024 * 1024;
inline constexpr size_t kStackCopyMax = 128 * 1024;
// How long the threads, all asked at once, may take to answer the park signal before those that
// did not count as unavailable. On a loaded machine a woken thread can wait a long time for a
// processor; one limit for all keeps the whole suspension short however many threads there are.
inline constexpr int kParkAnswerMs = 1000;

struct ReportThread {
  uint32_t id = 0;
  const char* not_suspended = nullptr;  // "suspension guard", "watchdog" or null
  sys::ParkSlot park;                   // its state is the suspended flag; its context the registers
  bool context_valid = false;
  bool from_system_call = false;  // it blocks signals: only the kernel's sp and pc of its call
  uint64_t stack_pointer = 0;
  uint64_t stack_source = 0;  // where the copy was taken from
  size_t stack_length = 0;
  const uint8_t* stack_copy = nullptr;
  uint32_t frame_count = 0;
  uint64_t frames[kThreadFramesMax];
  char description[96] = {};
};

struct ThreadCapture {
  ReportThread threads[kReportThreadMax];
  size_t count = 0;
  alignas(16) uint8_t stack_area[kStackCopyArea];
  size_t stack_used = 0;
  uint32_t suspended = 0;
  double suspended_ms = 0;
  std::atomic<uint32_t> interrupted{0};  // set by the guard
  bool was_interrupted = false;
  uint64_t events_noted = 0;  // events written while the threads were held
};

// Records, parks and copies every other thread (not the reporter itself, the guard or the
// watchdog, nor the faulting thread of a crash), takes the guest snapshot while the game
// thread is held when `snapshot_guest` is set, releases them all and unwinds the copies.
void capture_threads(CrashHandlerState& s, bool hang, uint32_t faulting_thread, bool snapshot_guest);
// Lets every thread of the capture go (the writer's fault path and the guard); each parked
// thread is released exactly once, by whichever comes first.
void release_all(ThreadCapture& capture);
// The index of thread `id` in the capture, or -1.
int find_captured(const ThreadCapture& capture, uint32_t id);

// The guard's thread routine: per capture, waits for the resumed event at most the suspension
// limit, then marks the capture interrupted and releases everything.
void suspension_guard_thread(CrashHandlerState* s);

}  // namespace zarn::platform
