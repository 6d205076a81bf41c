/*
 * Answers the game's controller and serial calls from two host hooks. Each native takes its
 * arguments with arg, works on the one PadState of the machine and hands its result back with ret.
 * A probe asks the host and is the step that turns a port's bit in the enabled mask on; a read
 * asks again, writes the guest records and turns the bit off when the controller is gone; motor
 * commands pass only for ports whose bit is set. So the game gets no data from a port before a
 * probe has found a controller there.
 */
#include "runtime/pad/pad_natives.h"

#include <algorithm>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_args.h"
#include "runtime/log/log.h"

namespace zarn::pad {


// `user` is stored as given and passed to both hooks, so it must stay valid until the hooks are
// replaced.
void zarn_pad_set_host_hooks(PadState& pad, PadReadHook read, PadRumbleHook rumble, void* user) {
  pad.read_hook = read;
  pad.rumble_hook = rumble;
  pad.hook_user = user;
}

// Clearing `out` first means that a missing hook, or one that leaves fields alone, yields zeros
// and not the caller's old values.
uint8_t zarn_pad_read_host(PadState& pad, int port, PadStatus* out) {
  *out = PadStatus{};
  return pad.read_hook ? pad.read_hook(pad.hook_user, port, out) : 0;
}

void zarn_pad_rumble(PadState& pad, int port, uint32_t command) {
  if (pad.rumble_hook) pad.rumble_hook(pad.hook_user, port, command);
}

void zarn_pad_write_status(CpuContext* ctx, uint32_t a, const PadStatus& s, bool no_controller) {
  if (no_controller) {
    // Bytes 0 to 9 are zeroed and `s` is ignored, so no old button or stick value stays behind the
    // error code.
    for (uint32_t i = 0; i < kGuestError; ++i) mem_write8(ctx, a + i, 0);
    mem_write8(ctx, a + kGuestError, uint8_t(kErrorNoController));
    return;
  }
  // The high byte goes first, as the guest is big-endian: 0xFFFF masked is 0x1F7F, stored as 0x1F
  // then 0x7F.
  const uint16_t buttons = s.buttons & kGuestButtonMask;
  mem_write8(ctx, a + kGuestButtons, uint8_t(buttons >> 8));
  mem_write8(ctx, a + kGuestButtons + 1, uint8_t(buttons));
  // The order must match guest offsets 2 to 7, since the loop writes by index. The casts keep the
  // two's complement bits: -127 is stored as 0x81.
  const uint8_t analog[] = {uint8_t(s.stick_x), uint8_t(s.stick_y), uint8_t(s.cstick_x),
                            uint8_t(s.cstick_y), s.trigger_l,        s.trigger_r};
  for (uint32_t i = 0; i < sizeof analog; ++i) mem_write8(ctx, a + kGuestStickX + i, analog[i]);
  // The host never delivers analog A and B.
  mem_write8(ctx, a + kGuestAnalogA, 0);
  mem_write8(ctx, a + kGuestAnalogB, 0);
  mem_write8(ctx, a + kGuestError, uint8_t(kErrorNone));
}

// Counts one probe per call, whatever the mask holds. Ports outside the mask are neither asked nor
// changed.
void zarn_pad_probe_ports(PadState& pad, uint32_t mask) {
  ++pad.counters.probes;
  for (int n = 0; n < kPortCount; ++n) {
    const uint32_t bit = port_bit(n);
    if (!(mask & bit)) continue;
    PadStatus scratch;
    const bool connected = zarn_pad_read_host(pad, n, &scratch) != 0;
    const bool was = pad.enabled & bit;
    pad.enabled = connected ? pad.enabled | bit : pad.enabled & ~bit;
    // Until `initialised` is set every probed port is traced; afterwards only a port whose state
    // changed.
    if ((was != connected || !pad.initialised) && zarn_trace_on(LogKind::pad)) {
      zarn_log(LogKind::pad, "port %d: %s", n, connected ? "controller enabled" : "no controller");
    }
  }
}

uint32_t zarn_pad_read(PadState& pad, CpuContext* ctx, uint32_t address) {
  ++pad.counters.reads;
  uint32_t delivered = 0;
  for (int n = 0; n < kPortCount; ++n) {
    // A fresh status for each port, so nothing carries over from the port before.
    PadStatus status;
    // The hook is asked for every port, enabled or not: port 0's request refreshes them all.
    const bool connected = zarn_pad_read_host(pad, n, &status) != 0;
    const uint32_t bit = port_bit(n);
    const uint32_t record = address + uint32_t(n) * kGuestStatusSize;
    // A port that is off gets the empty record even when the hook reports a controller; its status
    // is dropped.
    if (!(pad.enabled & bit)) {
      zarn_pad_write_status(ctx, record, status, true);
    } else if (connected) {
      delivered |= bit;
      ++pad.counters.delivered[n];
      zarn_pad_write_status(ctx, record, status, false);
    } else {
      // Disabled until a probe finds a controller again; PADRead itself never enables.
      pad.enabled &= ~bit;
      // Traced once per unplugging: with the bit cleared, the next read takes the first branch.
      if (zarn_trace_on(LogKind::pad)) zarn_log(LogKind::pad, "port %d: controller unplugged", n);
      zarn_pad_write_status(ctx, record, status, true);
    }
  }
  return delivered;
}

void zarn_pad_print_report(const PadState& pad, FILE* out) {
  const PadCounters& c = pad.counters;
  std::fprintf(out,
               "native PAD: %llu reads (port 0: %llu), %llu resets, %llu rumble commands, %llu SI calls; enabled "
               "ports %08X; %u functions replaced, missing: %s\n",
               (unsigned long long)c.reads, (unsigned long long)c.delivered[0], (unsigned long long)c.probes,
               (unsigned long long)c.rumbles, (unsigned long long)c.si_calls, pad.enabled, pad.replaced,
               pad.missing.empty() ? "none" : pad.missing.c_str());
}

namespace {

using native::arg;
using native::ret;

// Returns 1 on repeated calls too, which neither probe nor change the enabled mask.
bool native_pad_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PadState& pad = pad_of(ctx);
  if (!pad.initialised) {
    // Set before the probe: PADInit probes once per process, and its probe traces changes only.
    pad.initialised = true;
    zarn_pad_probe_ports(pad, kAllPorts);
    if (zarn_trace_on(LogKind::pad)) zarn_log(LogKind::pad, "native PADInit (spec %u)", pad.spec);
  }
  return ret(ctx, 1);
}

// PADReset and PADRecalibrate: probe the ports in the mask.
bool native_pad_reset(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  zarn_pad_probe_ports(pad_of(ctx), arg(ctx, 0));
  return ret(ctx, 1);
}

bool native_pad_read(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return ret(ctx, zarn_pad_read(pad_of(ctx), ctx, arg(ctx, 0)));
}

bool native_pad_control_motor(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PadState& pad = pad_of(ctx);
  const uint32_t port = arg(ctx, 0);
  // The unsigned comparison also rejects negative ports: -1 arrives as 0xFFFFFFFF. It must come
  // first, because port_bit would otherwise shift by an out-of-range count.
  if (port < uint32_t(kPortCount) && (pad.enabled & port_bit(int(port)))) {
    ++pad.counters.rumbles;
    // Keeps the command within the 0..3 that the rumble hook takes: 5 becomes 1.
    zarn_pad_rumble(pad, int(port), arg(ctx, 1) & 3);
  }
  return ret(ctx, 0);
}

bool native_pad_set_spec(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PadState& pad = pad_of(ctx);
  pad.spec = arg(ctx, 0);
  // The value is kept as the game gave it; the choice here affects only the log.
  if (pad.spec <= 1) {
    zarn_log(LogKind::native, "native PAD: spec %u (prototypes) not reproduced, treated as spec 5", pad.spec);
  }
  return ret(ctx, 0);
}

// Swaps the stored guest address and returns the one before, 0 at first. Storing 0 removes the
// callback without a log line.
bool native_pad_set_sampling_callback(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PadState& pad = pad_of(ctx);
  const uint32_t previous = pad.sampling_callback;
  pad.sampling_callback = arg(ctx, 0);
  if (pad.sampling_callback) {
    zarn_log(LogKind::native, "native PAD: sampling callback %08X installed but not delivered", pad.sampling_callback);
  }
  return ret(ctx, previous);
}

bool native_si_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++pad_of(ctx).counters.si_calls;
  if (zarn_trace_on(LogKind::pad)) zarn_log(LogKind::pad, "native SIInit");
  return ret(ctx, 0);
}

bool native_si_set_sampling_rate(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  PadState& pad = pad_of(ctx);
  ++pad.counters.si_calls;
  // Larger rates are capped: 20 is kept as 11, while 4 stays 4.
  pad.si_sampling_rate = std::min(arg(ctx, 0), kMaxSamplingRate);
  return ret(ctx, 0);
}

bool native_si_refresh_sampling_rate(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++pad_of(ctx).counters.si_calls;
  return ret(ctx, 0);
}

// Order matters, as pad_natives() hands out this table and callers may pick entries by index: 3 is
// PADRead, 7 is SIInit.
constexpr os::NativeEntry kNatives[] = {
    {"PADInit", "PAD", native_pad_init},
    {"PADReset", "PAD", native_pad_reset},
    {"PADRecalibrate", "PAD", native_pad_reset},
    {"PADRead", "PAD", native_pad_read},
    {"PADControlMotor", "PAD", native_pad_control_motor},
    {"PADSetSpec", "PAD", native_pad_set_spec},
    {"PADSetSamplingCallback", "PAD", native_pad_set_sampling_callback},
    {"SIInit", "SI", native_si_init},
    {"SISetSamplingRate", "SI", native_si_set_sampling_rate},
    {"SIRefreshSamplingRate", "SI", native_si_refresh_sampling_rate},
};

}  // namespace

std::span<const os::NativeEntry> pad_natives() { return kNatives; }

// The list is cleared first, so registering again does not keep old names. A list longer than
// kMissingListMax is cut at the last blank at or before that index, which drops the name that
// would have been split.
void zarn_pad_register_natives(CpuContext* ctx) {
  PadState& pad = pad_of(ctx);
  pad.missing.clear();
  pad.replaced = os::register_natives(ctx, kNatives, &pad.missing);
  // The list keeps whole names within its bound.
  if (pad.missing.size() > kMissingListMax) pad.missing.resize(pad.missing.rfind(' ', kMissingListMax));
  zarn_log(LogKind::native, "native PAD: %u functions replaced, missing: %s", pad.replaced,
           pad.missing.empty() ? "none" : pad.missing.c_str());
}

}  // namespace zarn::pad
