// Native replacements of the SDK's OS functions, as plain functions with their SDK names.
// A native reads its arguments from r3 upwards, sets pc (normally r3 = result, pc = LR) and
// returns true; false declines, and the game's own code at `address` runs. The registrar of
// the runtime installs each table under its library by SDK name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/os/os.h"

namespace zarn::os {

using NativeFn = bool (*)(Os& os, uint32_t address);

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
bool native_idle(Os& os);

// Makes the native OS take charge once the scheduler variables are known. Returns false
// (the caller ends start-up with exit code 2) when any of them is missing.
bool activate_native_os(Os& os);

}  // namespace zarn::os
