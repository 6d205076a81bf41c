// Test support: a TestMachine with the game's scheduler variables laid out in RAM, thread
// records created through the natives, and natives called by SDK name.
#pragma once
#include <algorithm>
#include <cstring>
#include <span>
#include <gtest/gtest.h>

#include "runtime/os/idle.h"
#include "runtime/os/messages.h"
#include "runtime/os/native_interrupts.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/test_machine.h"
#include "runtime/ppc/instruction.h"

namespace zarn::os::testing {

inline constexpr uint32_t kVars = 0x80001000;
inline constexpr uint32_t kRunQueue = 0x80001100;
inline constexpr uint32_t kIdle = 0x80002000;
inline constexpr uint32_t kExitThread = 0x80090000;
inline constexpr uint32_t kReceiveEntry = 0x80090100;
inline constexpr uint32_t kSendEntry = 0x80090200;

struct OsFixture : TestMachine {
  OsFixture() {
    SchedulerVars& v = os->vars;
    v.r13 = 0x80008000;
    v.run_queue_bits = kVars;
    v.run_queue_hint = kVars + 4;
    v.reschedule = kVars + 8;
    v.switch_callback = kVars + 12;
    v.run_queue = kRunQueue;
    v.idle_context = kIdle;
    v.os_exit_thread = kExitThread;
    v.receive_message = kReceiveEntry;
    v.send_message = kSendEntry;
    EXPECT_TRUE(activate_native_os(ctx));
    r.gpr[13] = v.r13;
    r.msr = 0x9032;
  }
  // Calls the thread, interrupt or alarm native `name` with `args` in r3.. as if from `lr`;
  // returns what the native returns, false (and a test failure) when there is no such native.
  bool call(const char* name, std::initializer_list<uint32_t> args, uint32_t lr = 0x80050000) {
    for (auto set : {thread_natives(), interrupt_natives(), alarm_natives()})
      if (const NativeEntry* e = find_native(set, name)) return call_native(*e, args, lr);
    ADD_FAILURE() << "no native " << name;
    return false;
  }
  // The same for a native of another subsystem's table.
  bool call_in(std::span<const NativeEntry> table, const char* name, std::initializer_list<uint32_t> args,
               uint32_t lr = 0x80050000) {
    if (const NativeEntry* e = find_native(table, name)) return call_native(*e, args, lr);
    ADD_FAILURE() << "no native " << name;
    return false;
  }
  static const NativeEntry* find_native(std::span<const NativeEntry> table, const char* name) {
    for (const NativeEntry& e : table)
      if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
  }
  bool call_native(const NativeEntry& e, std::initializer_list<uint32_t> args, uint32_t lr) {
    uint32_t i = 3;
    for (uint32_t a : args) r.gpr[i++] = a;
    r.lr = lr;
    return zarn_native_run(ctx, e.fn, 0x80060000);
  }
  // A created and resumed thread; its stack lies below `thread`.
  uint32_t thread(uint32_t index, uint32_t priority, uint32_t entry = 0x80040000, uint32_t attr = 0) {
    uint32_t t = 0x80100000 + index * 0x1000;
    call("OSCreateThread", {t, entry, index, t + 0xC00, 0x800, priority, attr});
    return t;
  }
  // Makes `t` the running thread as if the scheduler had picked it.
  void run(uint32_t t) {
    ram().write16(t + thr::kState, thr::running);
    ram().write32(t + thr::kSuspend, 0);
    ram().write32(lowmem::kCurrentThread, t);
    ram().write32(lowmem::kCurrentContext, t);
  }
  uint32_t current() { return ram().read32(lowmem::kCurrentThread); }
  uint16_t state(uint32_t t) { return ram().read16(t + thr::kState); }
  // The run loop in cycle mode with nothing but waiting: time jumps to the next deadline and a
  // due interrupt is delivered, on a fixed stack, whatever MSR[EE] says.
  void run_until(uint64_t tick) {
    for (int guard = 0; guard < 100000; ++guard) {
      if (ctx->ticks >= ctx->interrupt_deadline) {
        r.gpr[1] = 0x80380000;
        deliver_native_interrupt(ctx);
        r.msr |= kMsrEe;
        continue;
      }
      if (ctx->ticks >= tick) return;
      advance_time_to(ctx, std::min({ctx->timer_deadline, ctx->interrupt_deadline, tick}));
    }
  }
};

}  // namespace zarn::os::testing
