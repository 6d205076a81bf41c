// The fatal signals of the process, in place of the system's unhandled-exception filter and
// structured exception guards: one handler for every signal that ends the process on a fault
// (segmentation fault, bus error, illegal instruction, arithmetic error, trap, abort, bad
// system call), a per-thread alternate stack so that a stack overflow can still be handled, and
// a guard that turns a fault inside a guarded call into a return value (sigsetjmp).
//
// The handler runs in signal context: everything it calls must be async-signal-safe. After
// the callback returns, the process ends by that signal as if no handler were installed.
#pragma once
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace zarn::sys {

// What a fault handed to the callback or caught by a guard was.
struct FaultInfo {
  int signal = 0;
  int code = 0;          // si_code
  uint64_t address = 0;  // si_addr
  uint64_t ip = 0;       // instruction pointer of the faulting context
};

// Called once per fatal signal that no guard caught, on the faulting thread (or, for a signal
// sent to the process, any thread), in signal context.
using FatalSignalFn = void (*)(int signal, siginfo_t* info, ucontext_t* context);

// Installs the handler for the fatal signals with `callback` (which may be replaced by a later
// call). False when the system refused a signal.
bool install_fatal_signal_handler(FatalSignalFn callback);
// The handler's own entry point, to tell whether another handler replaced it.
void (*fatal_signal_entry())(int, siginfo_t*, void*);
// The fatal signals, in installation order, and their count.
const int* fatal_signals(size_t* count);

// Gives the calling thread an alternate signal stack of at least `bytes` (kept for the life of
// the process). False when the memory or the system call failed.
bool install_alternate_signal_stack(size_t bytes);

// Runs fn(arg). A fault of an instruction of this thread inside it returns here instead: the
// result is false and `fault` (when given) says what happened. Guards nest. Only what the
// guarded code itself does is caught; locks it held when it faulted stay held.
bool run_guarded(void (*fn)(void*), void* arg, FaultInfo* fault = nullptr);

// The fault described by a handler's arguments.
FaultInfo fault_info(const siginfo_t* info, const ucontext_t* context);

// The thread id of the caller, as the system names threads (async-signal-safe).
uint32_t current_thread_id();

}  // namespace zarn::sys
