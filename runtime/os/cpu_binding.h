// Connects the native OS to the run loop's CpuContext: one process-wide Os whose Machine
// mirrors the context's registers, clock and deadlines around every native, hook and timer,
// the natives registered by SDK name, the scheduler variables located in the game's code,
// and the run loop's interrupt, timer, exception and busy-wait hooks. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/os.h"
#include "runtime/vi/vi.h"

namespace zarn::os {

// The native OS bound to `ctx` (created on first use).
Os& bound_os(CpuContext* ctx);
zarn::vi::ViState& bound_vi();

// Start-up in the native subsystem order. register_thread_natives returns false when the
// scheduler variables are missing: the caller ends start-up with exit code 2.
void setup_native_interrupts(CpuContext* ctx);
bool register_thread_natives(CpuContext* ctx);
void register_alarm_natives(CpuContext* ctx);
void register_system_natives(CpuContext* ctx);
void register_cache_natives(CpuContext* ctx);
void register_vi_natives(CpuContext* ctx);
// The registrars for the start-up list (zarn_hle_add_registrar): "os" runs the interrupt set-up
// and the thread, alarm, system and cache registrations in that order and ends the process
// with exit code 2 when the scheduler variables are missing; "vi" registers the VI natives.
void os_registrar(CpuContext* ctx);
void vi_registrar(CpuContext* ctx);
// The host's retrace hook, called once per emulated field.
void set_retrace_hook(zarn::vi::RetraceHook hook, void* user);
// ZARN_IDLE_SKIP, read by the host: switches the busy-wait recogniser.
bool busywait_enable(CpuContext* ctx, bool on);

// Hands OSReport, vprintf, OSPanic and PPCHalt to the registry (done at program start).
void install_output_natives();
// --guest-log FILE: the game's OSReport, vprintf and OSPanic text also goes there. False (and
// nothing changes) when the file cannot be opened.
bool open_guest_log(const char* path);
// The final report's lines: native interrupt statistics and, when it ran, the busy-wait summary.
void print_os_statistics(CpuContext* ctx, FILE* stream);

// The run loop's function for the native `fn`: it runs `fn` on the bound Os with the machine
// mirrored from the context around the call. One bridge per distinct native, from a fixed pool;
// nullptr, with a message, once the pool is full.
::NativeFn bridge_native(NativeFn fn, const char* name);

// Copies between the context and the Os's machine (exposed for tests).
void sync_in(CpuContext* ctx, Machine& m);
void sync_out(CpuContext* ctx, Machine& m);

}  // namespace zarn::os
