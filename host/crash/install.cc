// Installation of the crash handler (crash_handler_install) and the filter re-install.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <strings.h>
#include <time.h>

#include "host/crash/crash_settings.h"
#include "host/crash/crash_state.h"
#include "host/crash/host_stack.h"
#include "host/crash/report_files.h"
#include "host/crash/report_request.h"
#include "host/crash/system_info.h"
#include "host/crash/watchdog.h"
#include "portable/fatal_signals.h"
#include "portable/sleep.h"
#include "portable/system_file.h"
#include "portable/thread_park.h"
#include "portable/thread_start.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"

// Prepares at start-up what a crash or hang report will need, so that little has to be looked up
// once the process is failing. Installation fills the shared CrashHandlerState in stages: names to
// redact, report folder, modules, earlier signatures, then the system and process descriptions.
// After that it starts the reporter and the suspension guard, and only then hooks fatal signals
// and std::terminate; the watchdog comes last and is optional. It must be called on the game
// thread, whose id and signal stack it sets up. A later call can put the hooks back if other code
// has replaced them.
extern char** environ;

namespace zarn::platform {
namespace {

// The game thread's own stack for handling a fatal signal: a stack overflow leaves nothing else.
constexpr size_t kGameSignalStack = 64 * 1024;
constexpr size_t kReporterStack = 1024 * 1024;
constexpr size_t kSmallThreadStack = 64 * 1024;
// With the two blanks, line break and NUL added, the longest entry kept has 1019 bytes; a longer
// one is left out whole.
constexpr size_t kEnvironmentEntryMax = 1024;
constexpr size_t kUserNameMin = 3;
constexpr size_t kHomeMin = 4;
constexpr char kTemporaryName[] = "zarn-crashes";

void copy_bounded(char* out, size_t capacity, const char* value) {
  std::snprintf(out, capacity, "%s", value ? value : "");
}

// A value too long for its buffer is skipped, not cut: name_at refuses a match followed by another
// name byte, so a cut name would never match the full one.
void read_redaction_names(CrashHandlerState& s) {
  const char* user = std::getenv("USER");
  if (user && std::strlen(user) >= kUserNameMin && std::strlen(user) < sizeof s.user_name) copy_bounded(s.user_name, sizeof s.user_name, user);
  const char* home = std::getenv("HOME");
  if (!home || std::strlen(home) >= sizeof s.home) return;
  char trimmed[kCrashPathMax];
  copy_bounded(trimmed, sizeof trimmed, home);
  // "/home/ann/" is stored as "/home/ann", because a name ending in a separator would not match
  // where a file name follows it. A home of "/" trims to nothing and is dropped by the length
  // check.
  size_t n = std::strlen(trimmed);
  while (n > 0 && (trimmed[n - 1] == '/' || trimmed[n - 1] == '\\')) trimmed[--n] = 0;
  if (n < kHomeMin) return;
  copy_bounded(s.home, sizeof s.home, trimmed);
  // The same folder as links resolve it, which is how the system names it in maps and paths.
  char real[PATH_MAX];
  if (realpath(trimmed, real) && std::strcmp(real, trimmed) != 0 && std::strlen(real) >= kHomeMin &&
      std::strlen(real) < sizeof s.real_home)
    copy_bounded(s.real_home, sizeof s.real_home, real);
}

// The first non-empty of ZARN_CRASH_DIR and ZARN_CAPTURE_DIR wins; without one, or when it is too
// long, the temporary folder is used. Both stored paths end in '/', because create_report_file
// appends the file name directly.
void choose_folders(CrashHandlerState& s) {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR would change meaning with the working directory. The check also rules out an
  // empty value, so tmp[n - 1] below is a valid index.
  if (!tmp || tmp[0] != '/') tmp = "/tmp";
  const size_t n = std::strlen(tmp);
  std::snprintf(s.temporary_folder, sizeof s.temporary_folder, "%s%s%s/", tmp, tmp[n - 1] == '/' ? "" : "/", kTemporaryName);
  const char* fixed = std::getenv("ZARN_CRASH_DIR");
  if (!fixed || !*fixed) fixed = std::getenv("ZARN_CAPTURE_DIR");
  if (s.folder_fd >= 0) close(s.folder_fd);
  // The limit leaves room for an added '/' and the NUL.
  if (fixed && *fixed && std::strlen(fixed) < sizeof s.crash_folder - 1) {
    const size_t m = std::strlen(fixed);
    std::snprintf(s.crash_folder, sizeof s.crash_folder, "%s%s", fixed, fixed[m - 1] == '/' ? "" : "/");
    s.folder_fixed = true;
    // Pruning returns the highest sequence number found, or 0 for none: after report 41 the next
    // is 42, and an empty folder starts at 1.
    s.next_sequence.store(prune_report_folder(s.crash_folder) + 1);
    s.folder_fd = open_report_folder(s.crash_folder, true, false);
    return;
  }
  // The shared temporary folder is made on the first report only. It is never pruned: every
  // run that finds no folder of its own writes there, and one run would delete the others'.
  copy_bounded(s.crash_folder, sizeof s.crash_folder, s.temporary_folder);
  s.next_sequence.store(highest_report_sequence(s.crash_folder) + 1);
  // The folder is opened only if it exists and is private to this user. Otherwise folder_fd is -1,
  // no earlier signatures are loaded, and create_report_file tries again with creation allowed.
  s.folder_fd = open_report_folder(s.crash_folder, false, true);
}

void copy_environment(CrashHandlerState& s) {
  s.environment[0] = 0;
  bool any = false;
  for (char** e = environ; e && *e; ++e) {
    if (strncasecmp(*e, "ZARN_", 5) != 0) continue;
    const size_t n = std::strlen(*e);
    // An oversized entry is passed over and the list goes on, while a full buffer ends it.
    if (n + 4 >= kEnvironmentEntryMax) continue;
    if (std::strlen(s.environment) + n + 4 >= sizeof s.environment) break;
    append_text(s.environment, sizeof s.environment, "  %s\n", *e);
    any = true;
  }
  if (!any) copy_bounded(s.environment, sizeof s.environment, "  (none)\n");
}

void copy_process_identity(CrashHandlerState& s) {
  const ssize_t n = readlink("/proc/self/exe", s.executable_path, sizeof s.executable_path - 1);
  // readlink adds no NUL. On failure the path becomes empty and the name below "?".
  s.executable_path[n > 0 ? n : 0] = 0;
  const char* slash = std::strrchr(s.executable_path, '/');
  copy_bounded(s.executable_name, sizeof s.executable_name, n > 0 ? (slash ? slash + 1 : s.executable_path) : "?");
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  s.logical_processors = processors > 0 ? uint32_t(processors) : 0;
  // The arguments, each ended by a NUL: shown separated by blanks.
  const ssize_t got = sys::read_system_file("/proc/self/cmdline", s.command_line, sizeof s.command_line);
  // The closing NULs are dropped first so they do not turn into blanks: "game\0-x\0" becomes "game
  // -x".
  size_t length = got > 0 ? size_t(got) : 0;
  while (length > 0 && s.command_line[length - 1] == 0) --length;
  for (size_t i = 0; i < length; ++i)
    if (s.command_line[i] == 0) s.command_line[i] = ' ';
  s.command_line[length] = 0;
}

void run_reporter(void* s) { crash_reporter_thread(static_cast<CrashHandlerState*>(s)); }
void run_guard(void* s) {
  sys::set_current_thread_priority(sys::ThreadPriority::highest);
  suspension_guard_thread(static_cast<CrashHandlerState*>(s));
}
void run_watchdog(void* s) { watchdog_thread(static_cast<CrashHandlerState*>(s)); }

// Starts a thread and waits until it has published its id, so that a request right after the
// installation already knows the reporter and the guard.
bool start_and_wait(size_t stack, const char* name, void (*fn)(void*), CrashHandlerState& s,
                    const std::atomic<uint32_t>& id) {
  // `fn` must store a non-zero value in `id` early on, since the wait has no time limit.
  if (!sys::start_detached_thread(stack, name, fn, &s)) return false;
  while (id.load() == 0) sys::sleep_ms(1);
  return true;
}

bool sanitizer_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace

void crash_handler_install(CpuContext* ctx) {
  CrashHandlerState& s = crash_handler_state();
  // Set before the early returns, so a repeated call still updates the context and thread id.
  s.game_context.store(ctx);
  s.game_thread_id = sys::current_thread_id();
  zarn_diag_init();
  const CrashSettings settings = read_crash_settings();
  if (!settings.enabled) return;
  if (sanitizer_build()) {
    zarn_log(LogKind::platform, "crash handler: off in a sanitizer build (the sanitizer owns the fatal signals)");
    return;
  }
  // Only the first enabled call goes further. The flag stays false when the handler is off, which
  // also makes reinstall_exception_filter do nothing.
  if (s.installed.exchange(true)) return;
  tzset();  // the time zone is read now, not in the middle of a report

  read_redaction_names(s);
  choose_folders(s);
  snapshot_modules(s);
  // Reads through folder_fd, so it has to follow choose_folders.
  load_crash_signatures(s);
  describe_system(s.system_description, sizeof s.system_description);
  copy_process_identity(s);
  copy_environment(s);
  init_unwinder();

  if (hold_descriptors(s.descriptor_reserve) < kReservedDescriptors)
    zarn_log(LogKind::platform, "crash handler: fewer than %d descriptors held for a report: the process has no more",
             kReservedDescriptors);
  // An alternate signal stack belongs to one thread; this one serves the calling thread only.
  sys::install_alternate_signal_stack(kGameSignalStack);
  if (!start_and_wait(kReporterStack, "zarn crash reporter", run_reporter, s, s.reporter_thread_id))
    zarn_log(LogKind::platform, "crash handler: the crash reporter thread could not be started");

  // Stored before the guard starts, so that thread cannot see them unset.
  s.suspend_limit_ms = settings.suspend_limit_ms;
  s.suspended_test = settings.suspended_test;
  s.suspended_test_ms = settings.suspended_test_ms;
  s.dump_test = settings.dump_test;
  if (s.dump_test != DumpTest::off)
    zarn_log(LogKind::platform, "crash handler: ZARN_CRASH_TEST_DUMP set, minidumps will fail on purpose");
  // Without the park handler the guard is not started at all; either failure leaves its id at 0.
  if (!sys::install_park_handler() ||
      !start_and_wait(kSmallThreadStack, "zarn suspension guard", run_guard, s, s.guard_thread_id)) {
    s.guard_thread_id.store(0);
    zarn_log(LogKind::platform, "crash handler: the suspension guard could not be started");
  }
  zarn_log(LogKind::platform, "crash handler: suspension guard %u ms%s", s.suspend_limit_ms,
           s.suspended_test != SuspendedTest::off ? " (ZARN_CRASH_TEST_SUSPENDED set)" : "");

  // Hooked only after the reporter and guard were started, so a signal arriving now finds them
  // ready.
  sys::install_fatal_signal_handler(on_fatal_signal);
  std::set_terminate(on_terminate);

  s.watchdog_limit = settings.watchdog_limit;
  s.startup_limit = settings.startup_limit;
  // A limit of 0 means no watchdog thread; crash reports still work.
  if (s.watchdog_limit == 0) return;
  if (!start_and_wait(kSmallThreadStack, "zarn watchdog", run_watchdog, s, s.watchdog_thread_id))
    zarn_log(LogKind::platform, "crash handler: the watchdog could not be started");
}

void reinstall_exception_filter() {
  CrashHandlerState& s = crash_handler_state();
  if (!s.installed.load()) return;
  struct sigaction previous {};
  // A null new action only queries, and this must come before the handler is put back or the
  // replacement could not be named.
  sigaction(SIGSEGV, nullptr, &previous);
  const void* own = reinterpret_cast<const void*>(sys::fatal_signal_entry());
  const void* found = (previous.sa_flags & SA_SIGINFO) ? reinterpret_cast<const void*>(previous.sa_sigaction)
                                                        : reinterpret_cast<const void*>(previous.sa_handler);
  // Done even when SIGSEGV is still ours, since another signal or the terminate handler may have
  // been replaced unseen.
  sys::install_fatal_signal_handler(on_fatal_signal);
  std::set_terminate(on_terminate);
  // Refreshed before the lookup below, so a handler from a library loaded since installation can
  // be named.
  snapshot_modules(s);
  if (found == own) return;
  char where[160] = "(no module)";
  // SIG_DFL and SIG_IGN are markers, not code addresses, so they keep "(no module)".
  if (found != reinterpret_cast<const void*>(SIG_DFL) && found != reinterpret_cast<const void*>(SIG_IGN))
    describe_host_address(s, reinterpret_cast<uint64_t>(found), where, sizeof where);
  std::snprintf(s.filter_note, sizeof s.filter_note,
                "note: the fatal-signal handler had been replaced by %s, restored at startup", where);
  zarn_log(LogKind::platform, "crash handler: %s", s.filter_note);
}

}  // namespace zarn::platform
