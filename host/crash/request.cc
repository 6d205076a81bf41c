/*
 * Accepts crash and hang reports from the thread that meets the trouble and gets them written one
 * at a time. report_state is the gate: the thread that moves it away from idle owns the request
 * fields, fills them, wakes the reporter thread through report_request and waits on report_done. A
 * hang puts the gate back to idle afterwards; a crash leaves it shut and sets crash_report_done.
 * Fatal signals, std::terminate and pure virtual calls have their own entry points, which meet in
 * request_report.
 */
#include "host/crash/report_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <time.h>

#include "host/crash/crash_state.h"
#include "host/crash/report_writer.h"
#include "portable/fatal_signals.h"
#include "portable/sha1.h"
#include "portable/thread_start.h"
#include "portable/write_all.h"

namespace zarn::platform {
namespace {

constexpr int kPollMs = 100;
// 600 tries of 100 ms make each polling wait in request_report last about 60 s at most.
constexpr int kPollTries = 600;
constexpr size_t kDigestRead = 64 * 1024;
constexpr size_t kDigestShown = 12;

// nanosleep stores the time left in t when a signal interrupts it, so the loop sleeps the rest
// instead of starting over.
void sleep_poll() {
  timespec t{0, kPollMs * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void say(const char* line) { sys::write_all(STDERR_FILENO, line, std::strlen(line)); }

void write_guarded_report(void* arg) { write_report(*static_cast<CrashHandlerState*>(arg)); }

// The report on the reporter thread (or, without one, the requester's): a fault inside the
// writer cuts the report instead of ending the process there.
void serve(CrashHandlerState& s) {
  sys::FaultInfo fault;
  if (!sys::run_guarded(write_guarded_report, &s, &fault)) report_fault(s, fault.signal, fault.code, fault.ip);
}

// Keeps the first 12 hex digits. "?" stays when the file cannot be opened or a read fails, because
// only a final read of 0 bytes proves that the whole file was hashed.
void compute_executable_digest(CrashHandlerState& s) {
  char digest[sizeof s.executable_digest] = "?";
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    static uint8_t buffer[kDigestRead];
    portable::Sha1 sha;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) sha.update(buffer, size_t(n));
    close(fd);
    if (n == 0) std::snprintf(digest, sizeof digest, "%.*s", int(kDigestShown), sha.finish_hex().c_str());
  }
  std::memcpy(s.executable_digest, digest, sizeof digest);
}

}  // namespace

// The numbers must follow the values of ReportCause, which is stored as a plain integer in
// request_cause.
const char* report_cause_text(uint32_t cause) {
  switch (cause) {
    case 0: return "unhandled exception";
    case 1: return "abort()";
    case 2: return "std::terminate";
    case 3: return "pure virtual function call";
    case 4: return "invalid parameter passed to a C runtime function";
    case 5: return "hang (watchdog)";
    default: return "?";
  }
}

// fpregs points to floating-point state outside the copied context, so that state is copied too
// and the pointer turned to the copy. Without this it would dangle once the signal frame is gone.
void copy_context(const ucontext_t* from, FaultRecord* out) {
  std::memcpy(&out->context, from, sizeof out->context);
  if (from->uc_mcontext.fpregs) std::memcpy(&out->fpstate, from->uc_mcontext.fpregs, sizeof out->fpstate);
  else std::memset(&out->fpstate, 0, sizeof out->fpstate);
  out->context.uc_mcontext.fpregs = &out->fpstate;
}

// Signal number in the high half, low 16 bits of si_code in the other: SIGSEGV (11) with code 1
// gives 0x000B0001, and SIGABRT (6) with code -6 gives 0x0006FFFA. 0 means no signal.
uint32_t fault_code(const FaultRecord* fault) {
  if (!fault || !fault->has_signal) return 0;
  return uint32_t(fault->info.si_signo) << 16 | (uint32_t(fault->info.si_code) & 0xFFFF);
}

void request_report(const FaultRecord* fault, ReportCause cause, uint32_t thread_id, uint32_t number,
                    bool from_signal) {
  CrashHandlerState& s = crash_handler_state();
  if (!s.installed.load()) return;
  // The reporter would wait here for itself; its own faults are handled by run_guarded in serve.
  if (sys::current_thread_id() == s.reporter_thread_id.load()) return;
  const bool hang = cause == ReportCause::hang;
  uint32_t expected = kReportIdle;
  bool owner = s.report_state.compare_exchange_strong(expected, hang ? kReportHang : kReportCrash);
  // A failed exchange leaves the state it found in expected, which tells a running hang report
  // from another crash.
  if (!owner && !hang && expected == kReportHang) {
    // A crash outranks a hang report, but cannot take over its buffers: wait for it.
    for (int i = 0; i < kPollTries && !owner; ++i) {
      sleep_poll();
      expected = kReportIdle;
      owner = s.report_state.compare_exchange_strong(expected, kReportCrash);
      if (!owner && expected == kReportCrash) break;
    }
    if (!owner && expected == kReportHang) {
      say("\nzarn: crash not reported: the reporting thread is blocked in a hang report\n");
      return;
    }
  }
  if (!owner) {
    if (hang) return;
    // Another crash is being reported: let it finish before the process ends.
    for (int i = 0; i < kPollTries; ++i) {
      if (s.report_state.load() == kReportIdle || s.crash_report_done.load()) return;
      sleep_poll();
    }
    return;
  }

  if (fault) std::memcpy(&s.fault, fault, sizeof s.fault);
  // The copied pointer still aims at the caller's record, which lives on that thread's stack.
  if (fault) s.fault.context.uc_mcontext.fpregs = &s.fault.fpstate;
  s.has_fault.store(fault != nullptr);
  s.request_thread.store(thread_id);
  s.request_cause.store(uint32_t(cause));
  s.request_number.store(number);

  if (const uint32_t reporter = s.reporter_thread_id.load()) {
    // Reset before the request is set; otherwise the completion of an earlier report would end
    // this wait at once.
    s.report_done.reset();
    // The reporter may still be hashing the executable at the lowest priority, and it takes
    // requests only after that.
    sys::set_thread_priority(reporter, sys::ThreadPriority::highest);
    s.report_request.set();
    if (!s.report_done.wait(s.report_wait_ms) && !s.game_state_released.load()) {
      s.text.write_unflushed(redaction_names(s));
      static const char kIncomplete[] =
          "\nzarn: report incomplete: the reporting thread was blocked here for 60 s; any text below was written "
          "after that\n";
      say(kIncomplete);
      const int file = s.text.file();
      if (file >= 0) {
        sys::write_all(file, kIncomplete, sizeof kIncomplete - 1);
        fdatasync(file);
      }
    }
  } else if (!from_signal) {
    serve(s);
    // With no reporter loop to do it, the gate is reopened here. After a crash it stays shut.
    if (hang) s.report_state.store(kReportIdle);
  } else {
    // A signal handler may not format or allocate: without the reporter there is no report.
    say("\nzarn: crash not reported: the crash reporter thread is not running\n");
  }
  if (!hang) s.crash_report_done.store(true);
}

void on_fatal_signal(int signal, siginfo_t* info, ucontext_t* context) {
  FaultRecord record;
  record.has_signal = info != nullptr;
  if (info) std::memcpy(&record.info, info, sizeof record.info);
  else std::memset(&record.info, 0, sizeof record.info);
  copy_context(context, &record);
  request_report(&record, signal == SIGABRT ? ReportCause::abort_signal : ReportCause::unhandled_exception,
                 sys::current_thread_id(), 0, true);
}

void report_from_here(ReportCause cause, const char* exception) {
  CrashHandlerState& s = crash_handler_state();
  FaultRecord record;  // copied by the request before it returns
  const FaultRecord* fault = nullptr;
  if (s.report_state.load() == kReportIdle) {
    ucontext_t here;
    // Records the registers of this very call, so the unwind starts in this function and leads
    // back to the caller.
    getcontext(&here);
    record.has_signal = false;
    std::memset(&record.info, 0, sizeof record.info);
    copy_context(&here, &record);
    if (exception) std::snprintf(record.exception, sizeof record.exception, "%s", exception);
    fault = &record;
  }
  request_report(fault, cause, sys::current_thread_id(), 0, false);
}

void on_terminate() {
  // Read here: only the terminating thread sees its exception.
  char exception[kExceptionTextMax];
  describe_current_exception(exception, sizeof exception);
  report_from_here(ReportCause::terminate, exception);
  std::abort();
}

void crash_reporter_thread(CrashHandlerState* s) {
  // Published before the hashing, so that requests made meanwhile are handed to this thread
  // instead of being served by the requester.
  s->reporter_thread_id.store(sys::current_thread_id());
  // Hashing the whole executable must not slow the game's start, but a reporter that cannot
  // come back from the lowest priority would write its reports slowly: stay then.
  const bool lowered = sys::priority_restorable() && sys::set_current_thread_priority(sys::ThreadPriority::lowest);
  compute_executable_digest(*s);
  if (!sys::set_current_thread_priority(sys::ThreadPriority::highest) && lowered)
    sys::set_current_thread_priority(sys::ThreadPriority::normal);
  for (;;) {
    if (!s->report_request.wait(-1)) return;
    serve(*s);
    const bool hang = s->request_cause.load() == uint32_t(ReportCause::hang);
    // Set before the gate opens. The other way round, a new owner could reset the event and then
    // be woken by this older completion.
    s->report_done.set();
    if (hang) s->report_state.store(kReportIdle);
  }
}

}  // namespace zarn::platform

// The C++ runtime calls this when a pure virtual function is invoked. It must not return, as there
// is no function to go on with.
extern "C" void __cxa_pure_virtual() {
  zarn::platform::report_from_here(zarn::platform::ReportCause::pure_call);
  std::abort();
}
