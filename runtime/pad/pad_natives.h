// The PAD and SI natives: the game's four controller ports read through the host's PAD read
// hook, motor commands passed to its rumble hook, and the SI polling calls kept and counted.
// The state below is one record per run; the natives run on the main thread inside the run
// loop and call the hooks synchronously, so nothing is locked.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/os/natives.h"
#include "runtime/pad/pad_status.h"

namespace zarn::pad {

inline constexpr uint32_t kDefaultSpec = 5;
inline constexpr uint32_t kMaxSamplingRate = 11;
inline constexpr size_t kMissingListMax = 511;

struct PadCounters {
  uint64_t reads = 0;                   // PADRead calls
  uint64_t delivered[kPortCount] = {};  // reads that delivered a port's status
  uint64_t probes = 0;                  // PADReset, PADRecalibrate and PADInit's probe
  uint64_t rumbles = 0;                 // motor commands passed on
  uint64_t si_calls = 0;                // SIInit, SISetSamplingRate, SIRefreshSamplingRate
};

struct PadState {
  uint32_t enabled = 0;  // bit 31 is port 0
  bool initialised = false;
  uint32_t spec = kDefaultSpec;
  uint32_t sampling_callback = 0;  // kept; never called
  uint32_t si_sampling_rate = 0;   // kept; nothing reads it
  PadCounters counters;
  uint32_t replaced = 0;
  std::string missing;  // the SDK names left to the game's code, one blank between
  PadReadHook read_hook = nullptr;
  PadRumbleHook rumble_hook = nullptr;
  void* hook_user = nullptr;
};

// The host installs its hooks at hardware connect and clears them (nulls) at exit.
void zarn_pad_set_host_hooks(PadState& pad, PadReadHook read, PadRumbleHook rumble, void* user);
// Zero-filled status, then the read hook's answer; 0 (no controller) without a hook.
uint8_t zarn_pad_read_host(PadState& pad, int port, PadStatus* out);
void zarn_pad_rumble(PadState& pad, int port, uint32_t command);
// One guest status record at `address`, byte by byte; the 12th byte is never written.
void zarn_pad_write_status(CpuContext* ctx, uint32_t address, const PadStatus& status, bool no_controller);
// Each port in `mask` becomes enabled exactly when the host reports a controller there.
void zarn_pad_probe_ports(PadState& pad, uint32_t mask);
// PADRead on the four records at `address`: the mask of ports that delivered a status.
uint32_t zarn_pad_read(PadState& pad, CpuContext* ctx, uint32_t address);

// The counters' line of the final report.
void zarn_pad_print_report(const PadState& pad, FILE* out);

// The PAD state of the machine `ctx` belongs to; the machine must have one.
inline PadState& pad_of(const CpuContext* ctx) { return *ctx->subsystems.pad; }

// The ten natives, in registration order, with their libraries ("PAD", "SI").
std::span<const os::NativeEntry> pad_natives();
// The PAD and SI step of the start-up: installs each native by SDK name and logs
// "native PAD: %u functions replaced, missing: %s".
void zarn_pad_register_natives(CpuContext* ctx);

}  // namespace zarn::pad
