#include "host/crash/thread_capture.h"

#include <cstdlib>
#include <cstring>

#include "host/crash/crash_state.h"
#include "host/crash/host_stack.h"
#include "portable/clock.h"
#include "portable/event.h"
#include "portable/fatal_signals.h"
#include "portable/memory_map.h"
#include "portable/sleep.h"
#include "runtime/log/diag.h"

namespace zarn::platform {
namespace {

constexpr size_t kThreadListMax = 1024;
constexpr size_t kRegionsMax = 16384;
constexpr size_t kHeapTestBytes = 1024 * 1024;

// The readable and writable regions of the process (where stacks live), taken before any
// thread is parked: reading the list later could wait for a parked thread.
struct StackRegions {
  uint64_t start[kRegionsMax];
  uint64_t end[kRegionsMax];
  size_t count;
};
StackRegions g_regions;
uint32_t g_thread_ids[kThreadListMax];

void collect_stack_regions() {
  g_regions.count = 0;
  sys::for_each_region(
      [](const sys::MemoryRegion& r, void*) {
        if (!r.read || !r.write || r.shared) return true;
        if (g_regions.count < kRegionsMax) {
          g_regions.start[g_regions.count] = r.start;
          g_regions.end[g_regions.count++] = r.end;
        }
        return true;
      },
      nullptr);
}

// The end of the stack region that holds `sp`, or 0.
uint64_t stack_region_end(uint64_t sp) {
  for (size_t i = 0; i < g_regions.count; ++i)
    if (sp >= g_regions.start[i] && sp < g_regions.end[i]) return g_regions.end[i];
  return 0;
}

void copy_stack(ThreadCapture& c, ReportThread& t) {
  const uint64_t end = stack_region_end(t.stack_pointer);
  if (!end) return;
  size_t length = end - t.stack_pointer;
  const size_t left = kStackCopyArea - c.stack_used;
  if (length > left) length = left;
  if (length > kStackCopyMax) length = kStackCopyMax;
  length &= ~size_t(7);
  if (length == 0) return;
  uint8_t* copy = c.stack_area + c.stack_used;
  if (!sys::safe_read(t.stack_pointer, copy, length)) return;
  t.stack_source = t.stack_pointer;
  t.stack_length = length;
  t.stack_copy = copy;
  c.stack_used += (length + 15) & ~size_t(15);
}

// A thread that blocks every signal cannot be parked; while it waits in the kernel, the kernel
// still tells where its system call was made, which is enough to unwind it.
void kernel_registers(ThreadCapture& c, ReportThread& t) {
  uint64_t sp = 0, pc = 0;
  if (!sys::syscall_registers(t.id, &sp, &pc)) return;
  std::memset(&t.park.context, 0, sizeof t.park.context);
  std::memset(&t.park.fpstate, 0, sizeof t.park.fpstate);
  t.park.context.uc_mcontext.fpregs = &t.park.fpstate;
  t.park.context.uc_mcontext.gregs[REG_RSP] = greg_t(sp);
  t.park.context.uc_mcontext.gregs[REG_RIP] = greg_t(pc);
  t.context_valid = true;
  t.from_system_call = true;
  t.stack_pointer = sp;
  copy_stack(c, t);
}

void record_threads(CrashHandlerState& s) {
  ThreadCapture& c = s.capture;
  c.count = 0;
  const uint32_t self = sys::current_thread_id();
  const size_t listed = sys::list_threads(g_thread_ids, kThreadListMax);
  for (size_t i = 0; i < listed && c.count < kReportThreadMax; ++i) {
    const uint32_t id = g_thread_ids[i];
    if (id == self) continue;
    ReportThread& t = c.threads[c.count++];
    t.id = id;
    t.not_suspended = id == s.guard_thread_id.load() ? "suspension guard"
                      : id == s.watchdog_thread_id.load() ? "watchdog"
                                                          : nullptr;
    t.park.state.store(sys::ParkSlot::idle);
    t.context_valid = false;
    t.from_system_call = false;
    t.stack_pointer = t.stack_source = 0;
    t.stack_length = 0;
    t.stack_copy = nullptr;
    t.frame_count = 0;
    sys::thread_name_of(id, t.description, sizeof t.description);
  }
}

// The crash test of a report in progress, while the other threads are held.
void suspended_test(const CrashHandlerState& s) {
  switch (s.suspended_test) {
    case SuspendedTest::fault:
      *static_cast<volatile int*>(nullptr) = 1;
      break;
    case SuspendedTest::heap: {
      void* block = std::malloc(kHeapTestBytes);
      if (block) std::memset(block, 0xA5, kHeapTestBytes);
      std::free(block);
      break;
    }
    case SuspendedTest::sleep:
      sys::sleep_ms(s.suspended_test_ms);
      break;
    case SuspendedTest::off:
      break;
  }
}

struct UnwindJob {
  ReportThread* thread;
};

void unwind_copy(void* arg) {
  ReportThread& t = *static_cast<UnwindJob*>(arg)->thread;
  UnwindInput in;
  in.context = &t.park.context;
  in.copy_source = t.stack_source;
  in.copy_length = t.stack_length;
  in.copy = t.stack_copy;
  t.frame_count = uint32_t(unwind_frames(in, t.frames, kThreadFramesMax));
}

}  // namespace

int find_captured(const ThreadCapture& capture, uint32_t id) {
  for (size_t i = 0; i < capture.count; ++i)
    if (capture.threads[i].id == id) return int(i);
  return -1;
}

void release_all(ThreadCapture& capture) {
  for (size_t i = 0; i < capture.count; ++i) sys::release_thread(&capture.threads[i].park);
}

void capture_threads(CrashHandlerState& s, bool hang, uint32_t faulting_thread, bool snapshot_guest) {
  ThreadCapture& c = s.capture;
  snapshot_modules(s);
  collect_stack_regions();
  record_threads(s);
  c.stack_used = 0;
  c.suspended = 0;

  const uint64_t start = sys::monotonic_ticks();
  c.interrupted.store(0);
  s.guard_resumed.reset();
  s.guard_start.set();
  // Every thread is asked first, then each answer is awaited against the one limit: asked one
  // after another, each thread had only its own share of the time to be scheduled.
  for (size_t i = 0; i < c.count; ++i) {
    ReportThread& t = c.threads[i];
    if (t.not_suspended || (!hang && t.id == faulting_thread)) continue;
    if (sys::blocks_park_signal(t.id)) {
      kernel_registers(c, t);
      continue;
    }
    sys::request_park(&t.park, t.id);
  }
  const int64_t answer_deadline = sys::deadline_after_ms(kParkAnswerMs);
  for (size_t i = 0; i < c.count; ++i) {
    ReportThread& t = c.threads[i];
    // Slots never asked are idle and return at once; after an interruption every request left is
    // withdrawn here, so that no thread parks once the capture is over.
    if (!sys::await_park(&t.park, answer_deadline, &c.interrupted)) continue;
    if (c.interrupted.load()) {
      sys::release_thread(&t.park);
      continue;
    }
    ++c.suspended;
    t.context_valid = true;
    t.stack_pointer = uint64_t(t.park.context.uc_mcontext.gregs[REG_RSP]);
    copy_stack(c, t);
  }
  if (snapshot_guest) snapshot_guest_state(s.game_context.load(), &s.guest);
  uint64_t written = 0;
  zarn_diag_ring(nullptr, &written);
  c.events_noted = written;
  suspended_test(s);
  release_all(c);
  c.was_interrupted = c.interrupted.load() != 0;
  s.guard_resumed.set();
  c.suspended_ms = sys::ticks_to_seconds(int64_t(sys::monotonic_ticks() - start)) * 1000.0;

  for (size_t i = 0; i < c.count; ++i) {
    ReportThread& t = c.threads[i];
    t.frame_count = 0;
    if (!t.context_valid) continue;
    if (!t.stack_copy) {
      t.frames[0] = uint64_t(t.park.context.uc_mcontext.gregs[REG_RIP]);
      t.frame_count = 1;
      continue;
    }
    UnwindJob job{&t};
    if (!sys::run_guarded(unwind_copy, &job)) t.frame_count = 0;
  }
}

void suspension_guard_thread(CrashHandlerState* s) {
  s->guard_thread_id.store(sys::current_thread_id());
  for (;;) {
    if (!s->guard_start.wait(-1)) return;
    if (s->guard_resumed.wait(s->suspend_limit_ms)) continue;
    s->capture.interrupted.store(1);
    release_all(s->capture);
  }
}

}  // namespace zarn::platform
