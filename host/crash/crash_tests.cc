/*
 * Looks a word up in a fixed table and provokes the matching stop or fault on the calling thread,
 * on a thread of its own or through a task posted to the render worker. The trigger is noted and
 * the C streams are flushed first, because most kinds never return. The two hang kinds sleep and
 * come back, and refused kinds return at once. A fault kind that still gets control back falls
 * through to the common fault at the end, which finishes in abort.
 */
#include "host/crash/crash_tests.h"

#include <dlfcn.h>
#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "host/crash/report_request.h"
#include "portable/thread_name.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_choice.h"
#include "runtime/log/setting_number.h"

namespace zarn::platform {
namespace {

constexpr double kDefaultHangSeconds = 15;
// A day: the longest stop a test asks for, far inside what a sleep's duration holds.
constexpr double kLongestHangSeconds = 24 * 3600;
constexpr uint64_t kTriggerNote = 0xC4A5;
constexpr auto kRenderWait = std::chrono::seconds(30);
constexpr auto kChurnHold = std::chrono::milliseconds(5);
constexpr auto kChurnPause = std::chrono::microseconds(200);
constexpr size_t kChurnBlocks = 64;
// Sized for the index used in the overflow recursion: (depth & 0x1FF) + 8 is at most 511 + 8 =
// 519, the last valid byte.
constexpr size_t kStackFrameBytes = 520;

// A non-canonical address: the processor raises a general protection fault for it.
constexpr uintptr_t kNonCanonical = 0x8000000000000000ull;

// Lives on the stack of the thread that starts the churn, so that thread has to join before
// leaving the scope. `loader` is a plain bool because it is set before the thread starts and not
// changed afterwards.
struct Churn {
  std::atomic<bool> stop{false};
  std::atomic<long long> rounds{0};
  bool loader = false;
};

// Busy-waits instead of sleeping, so the thread stays runnable for the whole duration.
void spin_for(std::chrono::steady_clock::duration d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) _mm_pause();
}

// Keeps the loader's lock or the allocator's locks busy, so that a hang report written
// meanwhile has to cope with threads parked while they hold them.
void churn_thread(Churn* c) {
  zarn::sys::set_current_thread_name("zarn crash test churn");
  // All null at first, so the first pass over the slots frees nothing.
  void* blocks[kChurnBlocks] = {};
  while (!c->stop.load()) {
    if (c->loader) {
      // Never a search of the library path: without a build-time absolute path the churn only spins.
      const char* path = churn_library_path();
      if (path[0] == '/') {
        if (void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) dlclose(library);
      } else {
        spin_for(kChurnHold);
      }
    } else {
      // One round hammers the allocator for 5 ms and then pauses 200 µs; `stop` is looked at only
      // between rounds.
      const auto end = std::chrono::steady_clock::now() + kChurnHold;
      for (size_t i = 0; std::chrono::steady_clock::now() < end; i = (i + 1) % kChurnBlocks) {
        std::free(blocks[i]);
        // Varied sizes: slot 0 gets 16 bytes, slot 1 gets 993, slot 63 gets 61567.
        blocks[i] = std::malloc(16 + (i * 977) % 65536);
      }
      spin_for(kChurnPause);
    }
    c->rounds.fetch_add(1);
  }
  for (void* b : blocks) std::free(b);
}

double hang_seconds() {
  return env_real_or("ZARN_CRASH_TEST_HANG", 0, kLongestHangSeconds, kDefaultHangSeconds);
}

void crash_test_thread() { crash_test_fault("write"); }

void render_task() { *static_cast<volatile int*>(nullptr) = 1; }

}  // namespace

// The match is exact and case-sensitive, so "Write" is unknown. Words that exist but cannot run
// here map to `unavailable`, which gives them a different refusal line from a misspelling.
CrashTestKind crash_test_kind(const std::string& kind) {
  static const struct {
    const char* name;
    CrashTestKind kind;
  } kKinds[] = {{"hang", CrashTestKind::hang},         {"hangchurn", CrashTestKind::hangchurn},
                {"abort", CrashTestKind::abort_call},  {"terminate", CrashTestKind::terminate},
                {"stack", CrashTestKind::stack},       {"purecall", CrashTestKind::purecall},
                {"thread", CrashTestKind::thread},     {"render", CrashTestKind::render},
                {"write", CrashTestKind::write},       {"read", CrashTestKind::read},
                {"hangheap", CrashTestKind::unavailable}, {"heaplock", CrashTestKind::unavailable},
                {"invalid", CrashTestKind::unavailable}};
  if (kind.empty()) return CrashTestKind::none;
  for (const auto& k : kKinds)
    if (kind == k.name) return k.kind;
  return CrashTestKind::unknown;
}

// The result is a format string with one %s, to be filled with the kind's word.
const char* crash_test_refusal(CrashTestKind kind) {
  switch (kind) {
    case CrashTestKind::unavailable:
      return "ZARN_CRASH_TEST: %s is not available on this system (no heap lock, no invalid-parameter handler); no "
             "crash test";
    case CrashTestKind::unknown:
      return "ZARN_CRASH_TEST: unknown kind %s (hang, hangchurn, abort, terminate, stack, purecall, thread, render, "
             "write, read); no crash test";
    default:
      return nullptr;
  }
}

const char* churn_library_path() { return ZARN_CHURN_LIBRARY; }

// Only "write" stores through null; any other word, "read" included, reads the non-canonical
// address. The abort ends the process should the access not do so.
void crash_test_fault(const char* kind) {
  if (std::strcmp(kind, "write") == 0) *static_cast<volatile int*>(nullptr) = 1;
  else (void)*reinterpret_cast<volatile int*>(kNonCanonical);
  std::abort();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Writes into each frame through a volatile array so that the stack is really touched. The offset
// runs from 8 to 519 and starts over at depth 512.
void crash_test_stack_overflow(uint32_t depth) {
  volatile uint8_t frame[kStackFrameBytes];
  frame[(depth & 0x1FF) + 8] = uint8_t(depth);
  crash_test_stack_overflow(depth + 1);
  frame[0] = frame[1];  // keeps the call from being a tail call
}
#pragma GCC diagnostic pop

void run_crash_test(const std::string& kind, uint64_t images, void (*post_to_render)(void (*task)())) {
  zarn_diag_event(DiagEventKind::note, kTriggerNote, images);
  std::fflush(nullptr);
  const CrashTestKind k = crash_test_kind(kind);
  switch (k) {
    case CrashTestKind::hang: {
      const double seconds = hang_seconds();
      zarn_log(LogKind::platform, "ZARN_CRASH_TEST: game thread stopped for %.0f s", seconds);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      zarn_log(LogKind::platform, "ZARN_CRASH_TEST: game thread resumed");
      return;
    }
    case CrashTestKind::hangchurn: {
      const double seconds = hang_seconds();
      Churn churn;
      constexpr const char* kChurnWords[] = {"heap", "loader"};
      // The result is an index into the words: 1 is "loader", and the fallback 0 is "heap".
      churn.loader = env_choice_or("ZARN_CRASH_TEST_CHURN", kChurnWords, 0) == 1;
      std::thread thread(churn_thread, &churn);
      zarn_log(LogKind::platform, "ZARN_CRASH_TEST: game thread stopped for %.0f s, %s churn thread started", seconds,
               churn.loader ? "loader" : "heap");
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      // Stop before join, or the join would never end; after it the round count is final.
      churn.stop.store(true);
      thread.join();
      zarn_log(LogKind::platform, "ZARN_CRASH_TEST: game thread resumed (%lld churn rounds)", churn.rounds.load());
      return;
    }
    case CrashTestKind::none:
    case CrashTestKind::unavailable:
    case CrashTestKind::unknown:
      return;  // refused when the setting was read
    case CrashTestKind::abort_call: std::abort();
    case CrashTestKind::terminate: std::terminate();
    case CrashTestKind::stack: crash_test_stack_overflow(0); break;
    case CrashTestKind::purecall: __cxa_pure_virtual();
    case CrashTestKind::thread: std::thread(crash_test_thread).join(); break;
    case CrashTestKind::render:
      if (post_to_render) post_to_render(render_task);
      else std::thread(render_task).join();
      // The task faults on another thread, so this one gives it 30 s. If the process is still
      // alive then, the fault below happens here instead.
      std::this_thread::sleep_for(kRenderWait);
      break;
    case CrashTestKind::write:
    case CrashTestKind::read:
      break;
  }
  crash_test_fault(kind.c_str());
}

}  // namespace zarn::platform
