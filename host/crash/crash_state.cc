/*
 * Keeps the one crash-handler state and the operations that the rest of the host performs on it.
 * Setters fill in the report folder, the platform writer and the graphics description, while the
 * lookup helpers turn host addresses into module offsets from the last snapshot. At the end of the
 * game, the hand-over takes the game-state lock exclusively, or gives up after a limit, and its
 * result decides whether the CPU context may be destroyed.
 */
#include "host/crash/crash_state.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/crash/report_files.h"
#include "host/crash/system_info.h"
#include "portable/clock.h"
#include "portable/fatal_signals.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr auto kHandOverRetry = std::chrono::milliseconds(10);

// The crash folder path with a trailing separator.
void set_folder_path(char* out, size_t capacity, const char* path) {
  const size_t n = std::strlen(path);
  std::snprintf(out, capacity, "%s%s", path, n && path[n - 1] == '/' ? "" : "/");
}

}  // namespace

CrashHandlerState& crash_handler_state() {
  static CrashHandlerState s;
  return s;
}

RedactionNames redaction_names(const CrashHandlerState& s) { return {s.home, s.real_home, s.user_name}; }

void snapshot_modules(CrashHandlerState& s) { s.module_count = sys::list_modules(s.modules, kModuleMax); }

void describe_host_address(const CrashHandlerState& s, uint64_t address, char* out, size_t capacity) {
  for (size_t i = 0; i < s.module_count; ++i) {
    const sys::ModuleInfo& m = s.modules[i];
    // Testing the base first keeps the subtraction from wrapping. With base 0x1000 and size 0x200,
    // address 0x11FF gives +0x1FF, and 0x1200 is already outside.
    if (address >= m.base && address - m.base < m.size) {
      std::snprintf(out, capacity, "%s+0x%llX", m.name, (unsigned long long)(address - m.base));
      return;
    }
  }
  std::snprintf(out, capacity, "(no module)");
}

void set_report_folder(const char* utf8_path) {
  CrashHandlerState& s = crash_handler_state();
  if (!utf8_path || !*utf8_path || !s.installed.load() || s.folder_fixed) return;
  set_folder_path(s.crash_folder, sizeof s.crash_folder, utf8_path);
  // Numbering restarts from what the new folder holds: if the highest report there is 7, the next
  // one takes 8.
  s.next_sequence.store(prune_report_folder(s.crash_folder) + 1);
  if (s.folder_fd >= 0) close(s.folder_fd);
  s.folder_fd = open_report_folder(s.crash_folder, true, false);
  load_crash_signatures(s);
}

void set_report_platform_callback(PlatformWriter writer, void* user) {
  CrashHandlerState& s = crash_handler_state();
  // Blocks while a report holds the lock shared, so writer and user change as a pair.
  std::unique_lock lock(s.game_state_lock);
  s.platform_user.store(user);
  s.platform_writer.store(writer);
}

void set_gpu_description(const char* text) {
  if (!text) return;
  CrashHandlerState& s = crash_handler_state();
  std::lock_guard lock(s.gpu_mutex);
  size_t n = 0;
  for (const char* p = text; *p && n < kGpuDescriptionMax; ++p) {
    // The start of the text counts as a blank, so leading spaces and line breaks vanish. "A  B\nC"
    // becomes "A B;C", and a line break right after a space adds nothing.
    const bool after_blank = n == 0 || s.gpu_description[n - 1] == ' ';
    if (*p == ' ' && after_blank) continue;
    if (*p == '\n') {
      if (!after_blank) s.gpu_description[n++] = ';';
      continue;
    }
    s.gpu_description[n++] = *p;
  }
  s.gpu_description[n] = 0;
}

bool wait_for_report_in_progress() {
  CrashHandlerState& s = crash_handler_state();
  s.watchdog_stop.store(true);
  if (sys::current_thread_id() == s.reporter_thread_id.load()) return true;
  // Once a hand-over has given up, later calls fail at once instead of waiting out the limit
  // again.
  if (s.game_state_abandoned.load()) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::milliseconds(s.hand_over_limit_ms);
  std::unique_lock lock(s.game_state_lock, std::try_to_lock);
  const bool waited = !lock.owns_lock();
  if (waited) {
    zarn_log(LogKind::platform,
             "crash handler: end of the game: a report in progress reads the game state, waiting for it (at most %d s)",
             kReportHoldLimitSeconds);
    // The deadline is checked only after a failed attempt, so the wait can overrun it by about one
    // 10 ms slice.
    while (!lock.try_lock_for(kHandOverRetry) && std::chrono::steady_clock::now() < limit) {
    }
  }
  // Without the lock (the report held it for 60 s) the pointers are cleared all the same, so
  // that no later report starts on them; what the stuck report still reads is left alive.
  s.game_context.store(nullptr);
  // The writer goes before the user. A report loads the user first, so one that still sees the
  // writer already has the matching user, not null.
  s.platform_writer.store(nullptr);
  s.platform_user.store(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!lock.owns_lock()) {
    s.game_state_abandoned.store(true);
    zarn_log(LogKind::platform,
             "crash handler: a report was still being written %.2f s after the end of the game; the game state is "
             "left to the end of the process",
             seconds);
    return false;
  }
  // The pointers are null by now, so a report that takes the lock next finds no game state to
  // read.
  lock.unlock();
  if (waited)
    zarn_log(LogKind::platform,
             "crash handler: end of the game: waited %.2f s for the report in progress to be done with the game state",
             seconds);
  return true;
}

bool destroy_game_context(CpuContext* ctx) {
  // A failed hand-over keeps the context alive, because a report may still be reading it.
  if (!wait_for_report_in_progress()) return false;
  zarn_cpu_destroy(ctx);
  return true;
}

bool process_memory_info(uint64_t* resident, uint64_t* private_bytes, uint64_t* open_files) {
  ProcessMemory m;
  if (!read_process_memory(&m)) return false;
  *resident = m.resident;
  *private_bytes = m.anonymous;
  *open_files = m.open_files;
  return true;
}

}  // namespace zarn::platform
