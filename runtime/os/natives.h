// Native replacements of the SDK's OS functions, as plain NativeFns with their SDK names.
// A native works on the CpuContext under the native convention (runtime/cpu/native_bridge.h):
// it begins with zarn_native_enter, reads its arguments from r3 upwards and ends with
// zarn_native_return (r3 = result, pc = LR, then any reschedule its guest callbacks deferred),
// returning true; a native that switched to another thread instead returns true with pc set
// by the switch, and false declines (the game's own code at `address` runs). Guest callbacks
// go through zarn_native_call_guest, helper calls into the game's own SDK through call_guest.
// The native OS's own state is os_of(ctx). The registrars install each table under its
// library by SDK name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "runtime/cpu/native_bridge.h"
#include "runtime/os/os.h"

namespace zarn::os {

struct NativeEntry {
  const char* name;
  const char* library;
  NativeFn fn;
};

// Scheduler, thread and message-queue natives (library "OS").
std::span<const NativeEntry> thread_natives();
// Interrupt mask natives and __OSInterruptInit.
std::span<const NativeEntry> interrupt_natives();
// OSSetAlarm, OSSetPeriodicAlarm, OSCancelAlarm and the ignored decrementer functions.
std::span<const NativeEntry> alarm_natives();

// The host call at 0xF0000900 while no thread is ready.
bool native_idle(CpuContext* ctx, uint32_t address);

// Makes the native OS take charge once the scheduler variables are known. Returns false
// (the caller ends start-up with exit code 2) when any of them is missing.
bool activate_native_os(CpuContext* ctx);

// Calls the game's function at `address` by nested guest call with r3-r10 as they stand:
// r3 gets its result, every other register is the caller's again. False (and no call) for
// address 0, or when the call did not return.
bool call_guest(CpuContext* ctx, uint32_t address);
// The same with the given arguments; every register, r3 included, is the caller's again.
bool call_guest_with(CpuContext* ctx, uint32_t address, std::initializer_list<uint32_t> args);

// MSR.EE set to `on`, the rest of the MSR as it stands.
inline void set_interrupts_enabled(CpuContext* ctx, bool on) {
  ctx->state.msr = on ? (ctx->state.msr | kMsrEe) : (ctx->state.msr & ~kMsrEe);
}
// Ends a native that kept its thread: MSR.EE as on entry (`ee`, what its continuation records),
// then zarn_native_return with `value`. True, as a native that ran returns.
inline bool return_with_ee(CpuContext* ctx, uint32_t value, bool ee) {
  set_interrupts_enabled(ctx, ee);
  zarn_native_return(ctx, value);
  return true;
}

// The native bridge's record of the registers kept across guest code (restore: all of them).
using ::KeptRegisters;

// Registers a table by SDK name (zarn_hle_replace_in_library); returns how many were replaced
// and appends the missing names to `missing`, blank separated.
uint32_t register_natives(CpuContext* ctx, std::span<const NativeEntry> table, std::string* missing);
// The same for a whole native library: what its log and report lines quote, marked installed.
NativeGroup register_native_group(CpuContext* ctx, std::span<const NativeEntry> table);

}  // namespace zarn::os
