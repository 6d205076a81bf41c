// The translated title on the runtime's own run loop, set up as the runtime main leaves it
// for the game: exception support, the replacement registry with the build's hook list and a
// candidate bitmap, the native timer table with a field timer, the clock on executed cycles
// (the game's default pacing), the interrupt hook, the busy-wait check and the PC history. Guest functions run through the
// native-call bridge's nested dispatch, as natives and callbacks run them in the game.
// Benchmarks only; one machine at a time, game thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/cpu/cpu_context.h"

namespace quillet::bench {

class RunLoopMachine {
 public:
  RunLoopMachine();
  ~RunLoopMachine();
  RunLoopMachine(const RunLoopMachine&) = delete;
  RunLoopMachine& operator=(const RunLoopMachine&) = delete;

  CpuContext* ctx() { return ctx_; }
  PpcState& s() { return ctx_->state; }

  // Loads the DOL into RAM and scans its text for the SDK, as the boot does. False with a
  // message when the file is unusable.
  bool load_dol(const std::string& path, std::string* error);
  // Replaces the guest print function at `address` (one zero-terminated line in r3) by a
  // native that appends the line to printed(): through the run loop's candidate test and
  // through its hook site.
  bool install_print_native(uint32_t address, const char* name);
  std::string& printed() { return printed_; }
  // Calls the guest function at `entry` to its return. False with a message otherwise.
  bool call(uint32_t entry, std::string* error);

  uint64_t blocks() const { return ctx_->blocks; }  // chunk calls, plus blocks natives took
  uint64_t units() const { return ctx_->cycles; }   // budget units the translated code charged
  uint64_t timer_calls() const { return timer_calls_; }

 private:
  struct Natives;
  static void field_timer(CpuContext* ctx, uint64_t data);
  static bool print_native(CpuContext* ctx, uint32_t address);
  CpuContext* ctx_;
  std::unique_ptr<Natives> natives_;
  uint64_t timer_calls_ = 0;
  std::string printed_;
};

}  // namespace quillet::bench
