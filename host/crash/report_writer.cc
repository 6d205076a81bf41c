/*
 * Turns the request stored in the crash handler state into one report, section by section, through
 * s.text. write_report first prints what needs no other thread (cause, registers, raw stack), then
 * has capture_threads collect the others and prints them from those copies. Flushes between the
 * sections push finished text out, so a later fault cannot take it back. The shared game state
 * lock and the report file stay held across sections; report_fault gives both up when write_report
 * is cut short. Raw frames, log tail and base path sit in static storage, so only one report may
 * run at a time.
 */
#include "host/crash/report_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/crash/crash_state.h"
#include "host/crash/host_stack.h"
#include "host/crash/report_files.h"
#include "host/crash/report_sections.h"
#include "host/crash/system_info.h"
#include "host/build_commit.h"
#include "portable/clock.h"
#include "portable/fatal_signals.h"
#include "portable/write_all.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr size_t kRawFramesMax = 64;
constexpr uint64_t kEventsShown = 256;
constexpr size_t kLogTailMax = 16 * 1024;

// Filled once by raw_unwind and read twice: with module offsets early in the report, and by
// symbolize near its end.
uint64_t g_raw_frames[kRawFramesMax];
size_t g_raw_count = 0;
char g_log_tail[kLogTailMax + 1];

struct RawUnwind {
  const ucontext_t* context;
};
// Shaped for run_guarded, which passes a single pointer: the context goes in through RawUnwind and
// the frames come out through the globals.
void raw_unwind(void* arg) {
  UnwindInput in;
  in.context = static_cast<RawUnwind*>(arg)->context;
  g_raw_count = unwind_frames(in, g_raw_frames, kRawFramesMax);
}

struct Symbols {
  CrashHandlerState* s;
};
// Reuses the addresses raw_unwind found instead of walking the stack again, so the names belong to
// the same frames the report has already listed.
void symbolize(void* arg) {
  CrashHandlerState& s = *static_cast<Symbols*>(arg)->s;
  write_symbolized_frames(s.text, s, g_raw_frames, g_raw_count);
}

const char* game_mark(const CrashHandlerState& s, uint32_t id) { return id == s.game_thread_id ? " (game thread)" : ""; }

// Called on the normal and on the faulting way out. lock_held pairs one unlock with one
// lock_shared, so a second call leaves the lock alone. request_report reads game_state_released
// when its wait times out, to tell a writer blocked with the state held from one that is still
// busy with the later sections.
void release_game_state(CrashHandlerState& s) {
  s.game_state_released.store(true);
  if (s.lock_held) {
    s.lock_held = false;
    s.game_state_lock.unlock_shared();
  }
}

// Prints from s.capture, not from the live threads. Apart from the faulting thread, an entry takes
// one of three forms: the reason it was not suspended, its stack pointer and frames, or a line
// saying that its context is unavailable.
void write_threads_section(CrashHandlerState& s, bool hang, uint32_t thread) {
  ThreadCapture& c = s.capture;
  s.text.printf("\n== Threads at the time of the report (%zu besides the reporting thread; unwind of a copy of each "
                "stack, module + offset)\n",
                c.count);
  s.text.printf("%u threads suspended for %.2f ms while their contexts and stacks were copied\n", c.suspended,
                c.suspended_ms);
  if (c.was_interrupted)
    s.text.printf("note: the suspension was interrupted: the threads stayed suspended more than %u ms "
                  "(ZARN_CRASH_SUSPEND_LIMIT) and the suspension guard resumed them; the states below may be incomplete "
                  "or inconsistent\n",
                  s.suspend_limit_ms);
  for (size_t i = 0; i < c.count; ++i) {
    const ReportThread& t = c.threads[i];
    // In a hang report the watched thread has no stack printed earlier, so its frames appear here
    // like the others. In a crash the faulting thread gets its heading only.
    const bool faulting = !hang && t.id == thread;
    s.text.printf("thread %u \"%s\"%s%s\n", t.id, t.description, game_mark(s, t.id),
                  faulting ? " (faulting thread, see above)" : "");
    if (faulting) continue;
    if (t.not_suspended) {
      s.text.printf("    (not suspended: %s)\n", t.not_suspended);
    } else if (t.context_valid) {
      s.text.printf("    rsp %016llX%s%s\n", (unsigned long long)t.stack_pointer,
                    t.from_system_call ? " (not suspended: it blocks signals; where it entered the kernel)" : "",
                    t.stack_copy ? "" : " (stack not copied: first frame only)");
      for (uint32_t f = 0; f < t.frame_count; ++f) {
        char location[160];
        describe_host_address(s, t.frames[f], location, sizeof location);
        s.text.printf("    #%-2u %016llX %s\n", f, (unsigned long long)t.frames[f], location);
      }
    } else {
      s.text.printf("    (context unavailable)\n");
    }
  }
}

void write_process_section(CrashHandlerState& s, bool hang, uint32_t thread, char* signature, size_t capacity) {
  s.text.printf("\n== Process and machine\n");
  if (!hang) write_signature_lines(s, signature, capacity);
  s.text.printf("executable %s\n", s.executable_name);
  // Starts from the first module in case no name equals executable_name. With an empty module list
  // it stays null and prints as build id ? and size 0.
  const sys::ModuleInfo* self = s.module_count ? &s.modules[0] : nullptr;
  for (size_t i = 0; i < s.module_count; ++i)
    if (std::strcmp(s.modules[i].name, s.executable_name) == 0) self = &s.modules[i];
  s.text.printf("executable sha1 %s, build id %s, image size 0x%llX, build commit %s\n", s.executable_digest,
                self && self->build_id[0] ? self->build_id : "?", (unsigned long long)(self ? self->size : 0),
                kBuildCommit);
  char brand[64];
  uint32_t signature_of_cpu = 0;
  processor_identity(brand, sizeof brand, &signature_of_cpu);
  s.text.printf("cpu %s, signature 0x%08X, %u logical processors\n", brand, signature_of_cpu, s.logical_processors);
  s.text.printf("%s", s.system_description);
  {
    std::lock_guard lock(s.gpu_mutex);
    s.text.printf("gpu %s\n", s.gpu_description[0] ? s.gpu_description : "? (not reported by the renderer yet)");
  }
  // A negative index means the thread is not among the captured ones; its description then prints
  // as empty.
  const int index = find_captured(s.capture, thread);
  s.text.printf("thread %u \"%s\"%s\n", thread, index >= 0 ? s.capture.threads[index].description : "",
                game_mark(s, thread));
  write_memory_lines(s.text);
  if (s.filter_note[0]) s.text.printf("%s\n", s.filter_note);
}

void write_environment_section(CrashHandlerState& s, const char* base_path) {
  s.text.printf("\n== Environment\ncommand line: %s\nZARN_* variables:\n%s", s.command_line, s.environment);
  const char* slash = std::strrchr(base_path, '/');
  // A prefix comparison. Both strings must be non-empty, because an empty temporary folder would
  // compare zero characters and match any path.
  const bool temporary = base_path[0] && s.temporary_folder[0] &&
                         std::strncmp(base_path, s.temporary_folder, std::strlen(s.temporary_folder)) == 0;
  // The + 1 keeps the final slash: for the base path /a/b/c the slash is at offset 4, so 5
  // characters, /a/b/, are printed.
  if (base_path[0] && slash)
    s.text.printf("report folder: %.*s%s\n", int(slash - base_path + 1), base_path, temporary ? " (temporary folder)" : "");
  else
    s.text.printf("report folder: (none: standard error only; %s)\n", s.report_file_failure);
}

}  // namespace

// The caller must own report_state and have filled the request fields. serve runs this under
// run_guarded and calls report_fault if it does not return normally, so whatever is held here must
// also be given up there.
void write_report(CrashHandlerState& s) {
  const FaultRecord* fault = s.has_fault.load() ? &s.fault : nullptr;
  const uint32_t cause = s.request_cause.load(), thread = s.request_thread.load(), number = s.request_number.load();
  const bool hang = cause == uint32_t(ReportCause::hang);
  const bool on_game_thread = thread == s.game_thread_id;
  const time_t now = time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  const RedactionNames names = redaction_names(s);

  s.text.start();
  // The reserve's numbers become the report's files: a process at its open-file limit still
  // gets its report.
  release_descriptors(s.descriptor_reserve);
  // Cleared before the lock is taken: an earlier hang report left it true, and a requester whose
  // wait timed out would take that for this report's release.
  s.game_state_released.store(false);
  if (!s.lock_held) {
    s.game_state_lock.lock_shared();
    s.lock_held = true;
  }
  static char base_path[kBasePathMax];
  // start left no file set. If none can be created the report still goes on, to standard error,
  // and the environment section gives the reason.
  create_report_file(s, when, hang, base_path, sizeof base_path);

  s.text.printf("== zarn %s report\n", hang ? "hang" : "crash");
  s.text.printf("time %04d-%02d-%02d %02d:%02d:%02d, process %d, cause: %s\n", when.tm_year + 1900, when.tm_mon + 1,
                when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, int(getpid()), report_cause_text(cause));
  // fetch_add returns the number before the increment: a counter at 7 prints 7 and leaves 8 for
  // the next report.
  s.text.printf("%s%llu\n", kSequenceLabel, (unsigned long long)s.next_sequence.fetch_add(1));
  // The fault's address and the unwinder's code are found through the module list: a library
  // loaded since the last refresh (or being loaded by the faulting thread) must be in it.
  if (fault) snapshot_modules(s);
  if (fault) {
    write_fault_lines(s.text, s, *fault);
    if (cause == uint32_t(ReportCause::terminate)) s.text.printf("exception: %s\n", fault->exception);
  } else if (hang && s.hang_in_startup) {
    s.text.printf("no exception: the start-up (window creation, setup menu, game boot up to its first frame) made no "
                  "progress for %u s (ZARN_WATCHDOG_STARTUP); the game is not killed: the other threads are suspended "
                  "only while their state is copied (bounded by ZARN_CRASH_SUSPEND_LIMIT), and a start-up report is "
                  "text only (no minidump)\n",
                  number);
  } else if (hang) {
    s.text.printf("no exception: the game loop made no progress for %u s (ZARN_WATCHDOG); the game is not killed: the "
                  "other threads are suspended while their state is copied (bounded by ZARN_CRASH_SUSPEND_LIMIT), and "
                  "the minidump is written from the copies made while they were suspended\n",
                  number);
  }
  s.text.printf("%s thread id %u%s\n", hang ? "watched" : "faulting", thread, game_mark(s, thread));
  // Cleared so that frames of an earlier report cannot be listed under this fault.
  g_raw_count = 0;
  if (fault) {
    write_register_lines(s.text, fault->context);
    RawUnwind job{&fault->context};
    sys::run_guarded(raw_unwind, &job);  // a fault ends the walk; the frames found so far stay
    s.text.printf("host call stack (raw unwind, module + offset):\n");
    for (size_t i = 0; i < g_raw_count; ++i) {
      char location[160];
      describe_host_address(s, g_raw_frames[i], location, sizeof location);
      s.text.printf("    #%-2zu %016llX %s\n", i, (unsigned long long)g_raw_frames[i], location);
    }
  }
  // The game thread is the one that crashed here and is waiting for this report, so the guest
  // state can be read at once. In the other cases that thread may still be running;
  // capture_threads is then told to take the guest state while the threads are held, and it is
  // printed after the process section.
  if (!hang && on_game_thread) {
    snapshot_guest_state(s.game_context.load(), &s.guest);
    write_guest_state_section(s.text, s.guest, s.game_context.load(), true);
  }
  // Gets the cause, registers and stack out before any thread is suspended, so they survive even
  // if the capture blocks.
  s.text.flush(names);

  const bool guest_while_held = hang || !on_game_thread;
  capture_threads(s, hang, thread, guest_while_held);

  static char signature[256];
  // write_process_section fills this for a crash only; a hang report hands the empty string on to
  // write_report_companions.
  signature[0] = 0;
  write_process_section(s, hang, thread, signature, sizeof signature);
  s.text.flush(names);
  if (guest_while_held) {
    write_guest_state_section(s.text, s.guest, s.game_context.load(), on_game_thread);
    s.text.flush(names);
  }
  write_threads_section(s, hang, thread);
  s.text.flush(names);
  s.text.printf("\n== Recent native events\n");
  write_event_ring_section(s.text, kEventsShown, s.capture.events_noted);
  s.text.flush(names);
  s.text.printf("\n== Recent log lines (trace output, oldest first)\n");
  const size_t tail = zarn_log_tail(g_log_tail, sizeof g_log_tail);
  s.text.printf("%.*s", int(tail), g_log_tail);
  write_environment_section(s, base_path);
  // The user before the writer: the hand-over clears the writer first, so a writer seen here
  // was still set when the user was read.
  void* const platform_user = s.platform_user.load();
  if (const PlatformWriter writer = s.platform_writer.load()) {
    s.text.printf("\n== Platform\n");
    writer(platform_user, ReportText::sink, &s.text);
  }
  s.text.flush(names);
  // Comes before the name lookup and the companion files: from here on, a wait that times out in
  // request_report no longer counts as a blocked writer, however long those steps take.
  release_game_state(s);
  if (hang)
    zarn_log(LogKind::platform, "hang report: %u threads suspended for %.2f ms%s", s.capture.suspended,
             s.capture.suspended_ms, s.capture.was_interrupted ? ", interrupted by the suspension guard" : "");

  if (fault) {
    s.text.printf("\n== Host call stack of the faulting thread (function names from the symbol tables)\n");
    Symbols job{&s};
    // A fault during the lookup costs only the rest of this section; the report goes on with the
    // modules.
    if (!sys::run_guarded(symbolize, &job)) s.text.printf("  (stack walk faulted)\n");
    s.text.flush(names);
  }
  s.text.printf("\n== Modules (name, base, size, build id)\n");
  for (size_t i = 0; i < s.module_count; ++i)
    s.text.printf("  %-28s %016llX %8llX %s\n", s.modules[i].name, (unsigned long long)s.modules[i].base,
                  (unsigned long long)s.modules[i].size, s.modules[i].build_id[0] ? s.modules[i].build_id : "-");
  s.text.flush(names);

  // Set by write_report_companions and used to pick the list in the closing message, for example
  // ".dmp, -guest-ram.bin" when both are true.
  bool dump = false, ram = false;
  write_report_companions(s, base_path, when, signature, &dump, &ram);
  s.text.printf("== end of report\n");
  s.text.flush(names);
  if (s.text.file() >= 0) {
    close(s.text.file());
    // Marks the descriptor as gone. If a later step faulted, report_fault would otherwise close
    // the same number again, when it might already belong to another file.
    s.text.set_file(-1);
    char line[kBasePathMax + 128];
    const int n = std::snprintf(line, sizeof line, "zarn: %s report written: %s.txt (%s)\n", hang ? "hang" : "crash",
                                base_path, dump && ram ? ".dmp, -guest-ram.bin" : dump ? ".dmp" : ram ? "-guest-ram.bin" : "text only");
    // snprintf returns the length the whole line would need, so a line that was cut is written as
    // sizeof line - 1 bytes, leaving out the terminator.
    sys::write_all(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
  }
  close_report_folder(s);
  // Taken back only after the report's own files are closed, so that the next report finds the
  // reserve filled again.
  hold_descriptors(s.descriptor_reserve);
}

// address_of_fault is the instruction pointer passed on by serve, so the location names the code
// that faulted, not the data it touched. Threads and game state are let go before anything is
// formatted, since the writer may have stopped while it still held them.
void report_fault(CrashHandlerState& s, int signal, int code, uint64_t address_of_fault) {
  release_all(s.capture);
  s.guard_resumed.set();
  release_game_state(s);
  // The fault may have struck while the comment buffer was current, and the cut line belongs in
  // the main text.
  s.text.use_comment(false);
  char location[160];
  describe_host_address(s, address_of_fault, location, sizeof location);
  char line[600];
  const bool hang = s.request_cause.load() == uint32_t(ReportCause::hang);
  std::snprintf(line, sizeof line, "\nzarn: report cut: the reporting thread faulted (signal %d, code %d at %s); the %s\n",
                signal, code, location, hang ? "game is left running" : "process ends as usual");
  s.text.printf("%s", line + 1);
  // Also carries out whatever the interrupted section had appended since the last flush.
  s.text.flush(redaction_names(s));
  if (s.text.file() >= 0) {
    close(s.text.file());
    s.text.set_file(-1);
  }
  close_report_folder(s);
  hold_descriptors(s.descriptor_reserve);
}

}  // namespace zarn::platform
