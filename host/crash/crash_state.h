// The crash handler's one process-wide state: where reports go and how many stay, what was
// copied of the machine and the environment at installation, the module list, the tail of the
// signature file, the request protocol's words and events, and the fixed buffers that a report
// is built in (text, thread table with stack copies, guest snapshot). Statically
// zero-initialised and never freed, so a report never allocates.
//
// The game state (the CPU context with guest RAM, and the host object behind the platform
// writer) is read by a report only while it holds `game_state_lock` shared; the end of the game
// hands it over with `wait_for_report_in_progress`, which takes the lock exclusively.
//
// Threads: installation and the folder move run on the game thread before and during hardware
// connect; the request words are atomics used from any thread (signal handlers included); the
// buffers belong to the thread writing the report.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "host/crash/descriptor_reserve.h"
#include "host/crash/guest_snapshot.h"
#include "host/crash/report_cause.h"
#include "host/crash/report_text.h"
#include "host/crash/thread_capture.h"
#include "portable/event.h"
#include "portable/memory_map.h"

struct CpuContext;

namespace zarn::platform {

// Writes the "== Platform" section of a report for `user` through `sink`.
using PlatformWriter = void (*)(void* user, void (*sink)(void* arg, const char* text), void* sink_arg);

inline constexpr size_t kCrashPathMax = 1040;
inline constexpr size_t kModuleMax = 512;
inline constexpr size_t kSignatureTailMax = 16383;
inline constexpr size_t kSystemDescriptionSize = 2048;
inline constexpr size_t kEnvironmentCopySize = 8192;
inline constexpr size_t kCommandLineSize = 4096;
inline constexpr size_t kGpuDescriptionMax = 1023;
inline constexpr size_t kFilterNoteMax = 159;
// The longest a hand-over or a requester waits for the report in progress.
inline constexpr int kReportHoldLimitSeconds = 60;
inline constexpr uint32_t kDefaultSuspendLimitMs = 5000;
inline constexpr uint32_t kDefaultWatchdogSeconds = 60;

// The report state word: idle, a crash report taken (final), a hang report in progress.
enum ReportState : uint32_t { kReportIdle = 0, kReportCrash = 1, kReportHang = 2 };

// What the crash tests do to a report in progress (read at installation).
enum class SuspendedTest : uint8_t { off, sleep, heap, fault };
enum class DumpTest : uint8_t { off = 0, fail = 1, fault = 2 };

struct CrashHandlerState {
  // The game.
  std::atomic<CpuContext*> game_context{nullptr};
  uint32_t game_thread_id = 0;
  // Set under the exclusive lock; a hand-over that gives up on a stuck report clears them
  // without it, so a report reads each once (user first, see report_writer.cc).
  std::atomic<PlatformWriter> platform_writer{nullptr};
  std::atomic<void*> platform_user{nullptr};
  // The host object a hand-over left to a stuck report: never freed, held here so that it
  // stays reachable until the end of the process.
  std::atomic<void*> left_to_stuck_report{nullptr};
  std::shared_timed_mutex game_state_lock;
  std::atomic<bool> game_state_abandoned{false};  // a hand-over gave up on a stuck report
  int hand_over_limit_ms = kReportHoldLimitSeconds * 1000;

  // Installation.
  std::atomic<bool> installed{false};
  bool folder_fixed = false;  // the environment chose the folder
  char temporary_folder[kCrashPathMax] = {};
  char crash_folder[kCrashPathMax] = {};  // ends with '/' when not empty
  int folder_fd = -1;                      // the crash folder, opened as a directory
  // The next report's sequence number (report_files.h): one more than the highest found when
  // the folder was chosen; each report takes one.
  std::atomic<uint64_t> next_sequence{1};
  // Given back while a report is written, so that it can open its files at the open-file limit.
  DescriptorReserve descriptor_reserve;
  char user_name[256] = {};
  char home[kCrashPathMax] = {};
  char real_home[kCrashPathMax] = {};
  char executable_name[kCrashPathMax] = {};
  char executable_path[kCrashPathMax] = {};
  char executable_digest[16] = "pending";  // written by the reporter before its first report
  char system_description[kSystemDescriptionSize] = {};
  char environment[kEnvironmentCopySize] = {};
  char command_line[kCommandLineSize] = {};
  uint32_t logical_processors = 0;
  sys::ModuleInfo modules[kModuleMax];
  size_t module_count = 0;
  char signature_tail[kSignatureTailMax + 1] = {};
  size_t signature_length = 0;
  char filter_note[kFilterNoteMax + 1] = {};
  std::mutex gpu_mutex;  // the renderer's log callback may set it from its own thread
  char gpu_description[kGpuDescriptionMax + 1] = {};

  // Reporter, guard and watchdog.
  sys::Event report_request{sys::Event::auto_reset}, report_done{sys::Event::auto_reset};
  std::atomic<uint32_t> reporter_thread_id{0};
  sys::Event guard_start{sys::Event::auto_reset}, guard_resumed{sys::Event::manual_reset};
  std::atomic<uint32_t> guard_thread_id{0};
  uint32_t suspend_limit_ms = kDefaultSuspendLimitMs;
  SuspendedTest suspended_test = SuspendedTest::off;
  uint32_t suspended_test_ms = 0;
  DumpTest dump_test = DumpTest::off;
  uint32_t watchdog_limit = kDefaultWatchdogSeconds;  // 0: no watchdog
  uint32_t startup_limit = kDefaultWatchdogSeconds;
  std::atomic<uint32_t> watchdog_thread_id{0};
  std::atomic<bool> watchdog_stop{false};
  int report_wait_ms = kReportHoldLimitSeconds * 1000;

  // The request in progress.
  std::atomic<uint32_t> report_state{kReportIdle};
  std::atomic<bool> crash_report_done{false};
  std::atomic<bool> game_state_released{false};
  bool lock_held = false;  // the writer holds the game-state lock shared
  FaultRecord fault;
  std::atomic<bool> has_fault{false};
  std::atomic<uint32_t> request_thread{0};
  std::atomic<uint32_t> request_cause{0};
  std::atomic<uint32_t> request_number{0};
  bool hang_in_startup = false;  // the watchdog's stall, for the dump decision
  uint64_t hang_seen_value = 0;
  int report_folder_fd = -1;  // the folder the report's files went to (its own descriptor)
  bool report_folder_borrowed = false;  // it is `folder_fd` itself: no descriptor was left for a copy
  // Why the report has no file: each folder tried and the system's reason.
  char report_file_failure[2 * (kCrashPathMax + 256)] = {};

  // The report's buffers.
  ReportText text;
  ThreadCapture capture;
  GuestSnapshot guest;
};

CrashHandlerState& crash_handler_state();
// The redaction's names from the state.
RedactionNames redaction_names(const CrashHandlerState& s);

// --- Services the rest of the host calls -------------------------------------------------

// Installs the handler on the game thread, right after the CPU context and guest RAM exist
// (see install.cc): state, reporter, suspension guard, watchdog, fatal-signal handlers.
void crash_handler_install(CpuContext* ctx);
// Moves the report folder (hardware connect passes the user folder and "crashes"): nothing
// before installation or when the environment fixed the folder.
void set_report_folder(const char* utf8_path);
// Puts the handlers back once the window start-up ran (libraries may have replaced them).
void reinstall_exception_filter();
void set_report_platform_callback(PlatformWriter writer, void* user);
// The renderer's adapter description, blanks and line breaks folded (at most 1023 bytes); null
// changes nothing, empty clears it.
void set_gpu_description(const char* text);
// The hand-over of the game state: waits at most 60 s for a report that reads it, then clears
// the context and the platform writer. False when a report still holds the game state: the
// caller must not free it then (it is left to the end of the process). Never call it from a
// thread that holds the lock shared.
bool wait_for_report_in_progress();
// The one way the runtime main ends the game state: the hand-over, then zarn_cpu_destroy
// unless a report still reads the state. False when the context was kept: what the context
// points to (the natives' state behind its subsystem pointers) must then be kept as well.
bool destroy_game_context(CpuContext* ctx);
// Resident, anonymous (private) memory and open files of the process; false when
// /proc/self/status cannot be read (the outputs are untouched then).
bool process_memory_info(uint64_t* resident, uint64_t* private_bytes, uint64_t* open_files);

// --- Internal, shared by the report's parts ------------------------------------------------

// Refreshes the module list from the process's mappings.
void snapshot_modules(CrashHandlerState& s);
// "%s+0x%llX" (module, offset) or "(no module)" for a host address.
void describe_host_address(const CrashHandlerState& s, uint64_t address, char* out, size_t capacity);

}  // namespace zarn::platform
