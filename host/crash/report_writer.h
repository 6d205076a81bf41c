// One report for the stored request, in the order a reader wants it: cause and fault with the
// faulting thread's registers and host stack, the guest state, the process and the machine,
// every other thread, the recent events and log lines, the environment and the host's
// platform section, function names, modules, then the dump, guest memory and the signature.
// Runs on the reporter thread (or the requester when there is none); allocates nothing until
// the function names are looked up, after every other thread was let go again.
#pragma once
#include <cstdint>

namespace zarn::platform {

struct CrashHandlerState;

void write_report(CrashHandlerState& s);

// The reporter's way out of a fault inside write_report: lets every held thread go, releases
// the game state and ends the report with the "report cut" line.
void report_fault(CrashHandlerState& s, int signal, int code, uint64_t address_of_fault);

}  // namespace zarn::platform
