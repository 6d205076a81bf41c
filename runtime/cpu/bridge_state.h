// The native-call bridge's state, held inside the CpuContext: the 64 return slots, the
// replacement table that the host-call hook searches, the native and interrupt nesting, the
// deferred reschedule and its links to the native OS. Plain data, zeroed with the context, so a
// new context (a test, a second run) starts clean. Main thread only; see native_bridge.h for
// the functions that own it.
#pragma once
#include <cstdint>

struct CpuContext;

// A native replacement: reads arguments from r3 up, normally ends with zarn_native_return and
// returns true once it has set pc; false declines and the game's own code runs this time.
using NativeFn = bool (*)(CpuContext* ctx, uint32_t address);
// A return slot's continuation; its data is a copy of the slot's 64 saved bytes.
using ReturnContinuation = void (*)(CpuContext* ctx, uint32_t tag, void* data);

inline constexpr uint32_t kReturnSlotBase = 0xF0000000;
inline constexpr uint32_t kReturnSlotCount = 64;
inline constexpr uint32_t kReturnSlotData = 64;
inline constexpr uint32_t kHleTableSize = 1024;

struct ReturnSlot {
  uint8_t in_use;
  uint32_t tag;
  ReturnContinuation fn;
  alignas(8) uint8_t data[kReturnSlotData];
};

struct HleReplacement {
  uint32_t address;  // 0: empty entry
  NativeFn native;
  const char* name;
  uint64_t calls;
};

// Result record of a guest call: set by the continuation when the guest reaches its slot.
struct GuestCallResult {
  uint32_t done;
  uint32_t value;
};

// The bridge reaches the scheduler through these; the native OS fills them in when it takes
// charge (all optional). Guest addresses are 0 while not located.
struct BridgeOsLinks {
  bool (*native_os_active)(CpuContext* ctx);
  void (*disable_scheduler_count)(CpuContext* ctx);
  void (*enable_scheduler_count)(CpuContext* ctx);
  void (*deferred_reschedule)(CpuContext* ctx, uint32_t result);
  uint32_t os_disable_scheduler;
  uint32_t os_enable_scheduler;
  uint32_t os_reschedule;
};

struct NativeBridge {
  ReturnSlot slots[kReturnSlotCount];
  HleReplacement table[kHleTableSize];
  uint32_t table_count;
  uint32_t native_depth;
  uint32_t interrupt_depth;
  uint32_t nested_depth;  // nested dispatches in progress: thread switches wait while > 0
  bool reschedule_pending;
  uint64_t nested_calls;
  uint64_t nested_failures;
  uint64_t deferred_reschedules;
  // The run loop's last declined question (address, block count), so the hook site of that
  // block does not ask the native twice for one call; the next host call clears it.
  bool declined_valid;
  uint32_t declined_pc;
  uint64_t declined_blocks;
  uint32_t fill_size;
  uint8_t fill_byte;
  BridgeOsLinks os;
};
