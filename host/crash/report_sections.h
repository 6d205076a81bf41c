// Pieces of the report text that stand alone: the fault's description (signal, code, access),
// the register lines with the code bytes around the instruction pointer, and the event-ring
// excerpt. They write into a ReportText and allocate nothing.
#pragma once
#include <ucontext.h>

#include <cstdint>

#include "host/crash/report_cause.h"

namespace zarn::platform {

class ReportText;
struct CrashHandlerState;

// "segmentation fault", "abort" ...; "no signal" for 0, "?" for an unknown signal.
const char* signal_name(int signal);
// The name of si_code for `signal` ("address not mapped", "sent by kill" ...), "?" when unknown;
// "stack overflow" for a segmentation fault next to the stack pointer.
const char* signal_code_name(int signal, int code, uint64_t address, uint64_t stack_pointer);

// The fault lines: "signal %d (%s), code %d (%s)", "at %p = %s" and, for a memory fault, the
// access line.
void write_fault_lines(ReportText& text, const CrashHandlerState& s, const FaultRecord& fault);
// The register lines and the 64 code bytes around rip.
void write_register_lines(ReportText& text, const ucontext_t& context);

// The event ring: at most `max_shown` of the first `written_limit` events, newest last, each
// with its age before `now` (monotonic ticks).
void write_event_ring_section(ReportText& text, uint64_t max_shown, uint64_t written_limit, uint64_t now);
// The same, aged before the present moment.
void write_event_ring_section(ReportText& text, uint64_t max_shown, uint64_t written_limit);

}  // namespace zarn::platform
