// The native OS's steps of the start-up registration, each a function of the CpuContext whose
// machine has HLE state and an Os. The host runs them in the subsystem order (interrupts,
// threads and scheduler, alarms, system functions, ... caches); each logs its summary line.
// Game thread only.
#pragma once
#include <cstdio>

#include "runtime/cpu/cpu_context.h"

namespace zarn::os {

// Finds the game's OS functions, installs the interrupt hook and the return from the game's
// __OSReschedule. False (nothing is ever delivered) when one of the first four is missing.
bool setup_native_interrupts(CpuContext* ctx);
// Locates the scheduler's variables and puts the thread natives in charge. False when they
// cannot be located: the game cannot run (start-up ends with exit code 2), which stderr says
// once, with report_native_os_missing.
bool register_thread_natives(CpuContext* ctx);
// Why a game whose SDK OS was not recognized cannot run (a program built without the SDK): two
// lines, for stderr and the fatal-error dialog alike.
inline constexpr const char* kNativeOsMissing =
    "SDK OS not recognized (scheduler variables not found);\n"
    "this game cannot run without the native OS. See notes/hle.md (recognition by signature).";
// Those lines on stderr, after "zarn native OS: FATAL ERROR: ".
void report_native_os_missing();
void register_alarm_natives(CpuContext* ctx);
void register_system_natives(CpuContext* ctx);
void register_cache_natives(CpuContext* ctx);

// ZARN_FORCE_ARG, then the natives of OSReport, vprintf, OSPanic and PPCHalt and the REL
// natives of OSLink and OSUnlink at every recognized copy; right after the DOL scan, before the
// subsystems register.
void register_os_output_natives(CpuContext* ctx);

// --guest-log: the game's OSReport, vprintf and OSPanic text also goes to `file` (null: only
// to stdout). The caller owns the file and sets null before closing it.
void set_guest_log_file(CpuContext* ctx, FILE* file);
// The guest log file still open: null once a failed write has closed it (or none was set).
FILE* guest_log_file(CpuContext* ctx);

}  // namespace zarn::os
