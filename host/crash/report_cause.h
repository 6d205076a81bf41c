// Why a report is written, and the fault a crash report describes. Plain data shared by the
// request protocol, the report text and the crash signature.
#pragma once
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "host/crash/exception_text.h"

namespace zarn::platform {

// Its text is the report's cause and the first field of the crash signature.
enum class ReportCause : uint32_t {
  unhandled_exception = 0,  // a fatal signal: segmentation fault, bus error, illegal instruction ...
  abort_signal = 1,
  terminate = 2,
  pure_call = 3,
  invalid_parameter = 4,  // kept for the numbering; the C library here has no such handler
  hang = 5,               // the watchdog
};
// "unhandled exception", "abort()", ...; "?" for any other value.
const char* report_cause_text(uint32_t cause);

// The fault of a crash: the signal's information (absent for a report from terminate or a pure
// call, which carry the registers only), the faulting thread's registers and, from terminate,
// the exception it was called with.
struct FaultRecord {
  bool has_signal = false;
  siginfo_t info;
  ucontext_t context;  // its fpregs point at `fpstate`
  struct _libc_fpstate fpstate;
  char exception[kExceptionTextMax] = {};  // terminate: what it was called with (exception_text.h)
};
// Copies a handler's context (and the floating-point state it points to) into `out`.
void copy_context(const ucontext_t* from, FaultRecord* out);

// The signal's code as one 32-bit number: the signal in the upper half, si_code in the lower
// (0 without a signal). This is the "exception code" of the crash signature.
uint32_t fault_code(const FaultRecord* fault);

}  // namespace zarn::platform
