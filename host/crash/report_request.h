// Every report, whatever its cause, goes through `request_report`: it decides whether a report
// may be written now (one crash report per process; a hang report only when none is in
// progress), wakes the reporter thread and waits a bounded time for it. The handlers that turn
// a dying process into a request are here too. A request may come from a signal handler:
// everything on that path is async-signal-safe, and the report itself is always written on the
// reporter thread (or, without one, on the requesting thread when that is not a signal handler).
#pragma once
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "host/crash/report_cause.h"

namespace zarn::platform {

struct CrashHandlerState;

// The protocol. `fault` is copied before the reporter is woken; `from_signal` says the caller
// runs in a signal handler. Returns when the report is written, given up or refused.
void request_report(const FaultRecord* fault, ReportCause cause, uint32_t thread_id, uint32_t number,
                    bool from_signal);

// The fatal-signal callback (portable/fatal_signals.h): abort gives cause 1, every other fatal
// signal cause 0.
void on_fatal_signal(int signal, siginfo_t* info, ucontext_t* context);
// The terminate handler: a report with cause 2 that names the exception in flight, then abort.
[[noreturn]] void on_terminate();
// The registers of the calling thread (not a signal handler) and a request with `cause`;
// `exception` (when given) says what terminate was called with.
void report_from_here(ReportCause cause, const char* exception = nullptr);

// The reporter's thread routine: hashes the executable, then serves requests.
void crash_reporter_thread(CrashHandlerState* s);

}  // namespace zarn::platform

// The C++ runtime's entry for a call of a pure virtual function: a report with cause 3, then
// abort. Defined here so that the program's own one takes the runtime library's place.
extern "C" [[noreturn]] void __cxa_pure_virtual();
