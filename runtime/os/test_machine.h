// Test support: a CpuContext with the console's 24 MiB of RAM, HLE state and a native OS on the
// cycle clock, whose "guest functions" are host lambdas: a nested call of any RAM address runs
// through the real native-call bridge into a chunk of a fake module, which records the call,
// runs the lambda registered for that address (if any) and returns to LR. So natives run on
// the context as they do in the program, without translated code.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/registry.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/os.h"

namespace zarn::os::testing {

struct TestMachine {
  static constexpr uint32_t kRamSize = cpu::kConsoleRamSize;
  // A guest function: runs on the context, returns to LR afterwards (r3 is its result).
  using GuestFunction = std::function<void(CpuContext* ctx)>;

  std::unique_ptr<CpuContext> owner = std::make_unique<CpuContext>();
  CpuContext* ctx = owner.get();
  PpcState& r = ctx->state;
  std::unique_ptr<hle::Hle> hle = std::make_unique<hle::Hle>();
  std::unique_ptr<Os> os = std::make_unique<Os>();
  std::map<uint32_t, GuestFunction> guest;
  // A block of guest code as translated code runs it: it charges its budget and sets pc itself
  // (it may raise an exception); it takes the place of a guest function at the same address.
  std::map<uint32_t, GuestFunction> code;
  std::vector<uint32_t> calls;  // every guest function called, in order

  TestMachine() {
    EXPECT_TRUE(zarn_cpu_create(ctx, kRamSize, &kModules));
    zarn_cpu_set_clock_mode(ctx, 1);
    ctx->subsystems.hle = hle.get();
    ctx->subsystems.os = os.get();
    zarn_hle_init(ctx, false);  // the return slots of nested calls go through the host call
    for (uint32_t i = 0; i < kOsFunctionCount; ++i) os->functions[i] = 0x80100000 + 0x100 * i;
    active() = this;
  }
  ~TestMachine() {
    if (active() == this) active() = nullptr;
    zarn_cpu_set_write_watch(nullptr, nullptr);
    zarn_cpu_destroy(ctx);
  }
  GuestRam ram() const { return GuestRam(ctx); }

 private:
  static TestMachine*& active() {
    static TestMachine* machine = nullptr;
    return machine;
  }
  static uint32_t run_guest_function(CpuContext* c) {
    TestMachine* t = active();
    const uint32_t pc = c->state.pc;
    if (auto it = t->code.find(pc); it != t->code.end()) {
      it->second(c);
      return 0;
    }
    t->calls.push_back(pc);
    if (auto it = t->guest.find(pc); it != t->guest.end()) it->second(c);
    c->state.pc = c->state.lr;  // charges nothing: emulated time is the test's to move
    return 0;
  }
  static zarn::exec::ChunkFn lookup(uint32_t pc) {
    return pc >= 0x80000000u && pc < 0x80000000u + kRamSize ? run_guest_function : nullptr;
  }
  static inline const zarn::exec::ModuleRecord kModule{"guest functions", 0x80000000u, lookup};
  static inline const zarn::exec::ModuleRecord* const kModuleList[] = {&kModule};
  static inline const zarn::exec::ModuleList kModules{kModuleList, 1};
};

}  // namespace zarn::os::testing
