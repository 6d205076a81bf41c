// The crash tests: faults the program provokes on request, so that every path of the crash
// handler can be tried on a real machine. `ZARN_CRASH_TEST` names the kind and the presented
// image at which it fires ("write:120"); the trigger sits at the end of the per-image step.
// Only kinds named exactly run: an unknown word never crashes the game. Main thread.
#pragma once
#include <cstdint>
#include <string>

namespace zarn::platform {

// What the kinds of this system are. "hang" and "hangchurn" stop the game thread and let it go
// on; every other kind ends the process through the crash handler. The system offers no heap
// lock and no invalid-parameter handler, so "hangheap", "heaplock" and "invalid" are refused.
enum class CrashTestKind : uint8_t {
  none, hang, hangchurn, abort_call, terminate, stack, purecall, thread, render, write, read, unavailable, unknown
};
CrashTestKind crash_test_kind(const std::string& kind);

// The log line for a kind that will not run ("unavailable", "unknown"); null for one that will.
const char* crash_test_refusal(CrashTestKind kind);

// The loader churn's library: a system library named by its absolute path, fixed at build time.
const char* churn_library_path();

// Runs the test `kind` now (the per-image step checked that its image is reached). The hang
// kinds return; the others do not. `post_to_render` posts a task to the render worker (null:
// there is no render worker, the fault happens on a thread of its own).
void run_crash_test(const std::string& kind, uint64_t images, void (*post_to_render)(void (*task)()));

// The faults themselves.
[[noreturn]] void crash_test_fault(const char* kind);
void crash_test_stack_overflow(uint32_t depth);

}  // namespace zarn::platform
