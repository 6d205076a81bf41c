// OS system natives: the game's console output and fatal paths, SRAM, the real-time clock,
// reset, boot ROM, the expansion interface's locking, caches and the locked cache, and the
// functions that must never run. Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "runtime/cpu/ppc_state.h"
#include "runtime/os/natives.h"

namespace zarn::os {

// The latest ZARN_RTC the boot time base (seconds times the tick rate) holds in 64 bits.
inline constexpr uint64_t kLatestRtcSeconds = UINT64_MAX / kTicksPerSecond;
// Seconds since 2000-01-01: ZARN_RTC when set and not empty, else the local wall clock (also
// after the setting's refusal line for a value that is no number up to kLatestRtcSeconds).
uint64_t rtc_seconds();
// Whether ZARN_RTC holds a clock that rtc_seconds takes; no line.
bool rtc_fixed();
// Writes guest text to stdout (flushed on a newline) and to the guest log when open.
void write_guest_report(CpuContext* ctx, std::string_view text);
// The guest back chain from r1, at most 16 frames.
void dump_guest_stack(const CpuContext* ctx, FILE* stream);
// Fills the SRAM image of the game's control block with the defaults and fresh checksums.
void write_default_sram(CpuContext* ctx);
bool native_dead_function(CpuContext* ctx, uint32_t address);

std::span<const NativeEntry> output_natives();  // OSReport, vprintf, OSPanic, PPCHalt
std::span<const NativeEntry> system_natives();
std::span<const NativeEntry> cache_natives();
// Names that get native_dead_function.
std::span<const char* const> dead_function_names();

}  // namespace zarn::os
