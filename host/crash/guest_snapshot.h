// The guest's state as a report shows it: a copy of the CPU registers, the clock counters, the
// newest entries of the block history and the guest call stack read from the back chain of the
// stack frames in guest RAM. Taken on the reporter thread while the game thread stands still
// (it faulted and waits, or it is parked), under the shared game-state lock. Static storage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/ppc_state.h"

struct CpuContext;

namespace zarn::platform {

class ReportText;

inline constexpr size_t kGuestHistoryCopy = 65536;
inline constexpr size_t kGuestStackFramesMax = 47;
// The block history entries that are described one per line; older ones are listed compactly.
inline constexpr uint32_t kHistoryDescribed = 64;

struct GuestFrame {
  uint32_t frame = 0;           // the back chain: the caller's stack frame
  uint32_t return_address = 0;  // saved at frame + 4
};

struct GuestSnapshot {
  bool valid = false;
  PpcState state;
  uint64_t ticks = 0, blocks = 0, interrupts = 0;
  uint32_t history_size = 0;        // ring entries (a power of two)
  uint64_t history_available = 0;   // min(entries written, ring size)
  uint32_t history_count = 0;       // copied, newest last
  uint32_t history[kGuestHistoryCopy];
  uint32_t frame_count = 0;
  GuestFrame frames[kGuestStackFramesMax];
};

// Fills `out` from `ctx` (invalid without a context).
void snapshot_guest_state(const CpuContext* ctx, GuestSnapshot* out);
// The guest-state section of a report ("guest: no state" without a context or a valid
// snapshot); `as_game_thread` is false when the game thread was not the faulting thread.
void write_guest_state_section(ReportText& text, const GuestSnapshot& g, const CpuContext* ctx, bool as_game_thread);
// "%08X %s+0x%X [%s]" with the recognised SDK function, or "%08X [%s]"; the module is the
// translated module whose lookup accepts the address, else "outside any module". At most 199
// characters.
void describe_address(const CpuContext* ctx, uint32_t address, char* out, size_t capacity);

}  // namespace zarn::platform
