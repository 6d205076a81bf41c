#include "host/hardware_connect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/audio_connect.h"
#include "host/console_capture.h"
#include "host/crash/crash_state.h"
#include "host/crash/crash_tests.h"
#include "host/display_loss.h"
#include "host/fatal_error.h"
#include "host/field_step.h"
#include "host/game_config.h"
#include "host/gx_connect.h"
#include "host/host_report.h"
#include "host/path_settings.h"
#include "host/platform_section.h"
#include "host/present_step.h"
#include "host/progress.h"
#include "host/scripted_input.h"
#include "host/settings.h"
#include "host/timing_log.h"
#include "platform/input/split_text.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "portable/stop_signals.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/watch.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_path.h"
#include "runtime/os/os.h"
#include "runtime/os/system_natives.h"
#include "runtime/pad/pad_natives.h"
#include "runtime/user/user.h"
#include "runtime/vi/vi.h"

namespace zarn::platform {
namespace {

constexpr const char* kListDelimiters = ",; ";
constexpr size_t kPathCapacity = 4096;
// The largest time a setting counts in seconds (a year): any run ends before it.
constexpr double kLongestRunSeconds = 365.0 * 24 * 3600;

// The words of the choice settings read here, each at the place of the value it gives; any
// other value keeps the first word's meaning with its line.
constexpr const char* kPipelinesWords[] = {"sync", "frame", "async"};  // PipelinesMode order
constexpr const char* kEfbHeightWords[] = {"console", "display"};
enum EfbHeightWord : size_t { kEfbConsole, kEfbDisplay };
constexpr const char* kCopyFilterWords[] = {"unblended", "off", "full"};
enum CopyFilterWord : size_t { kFilterUnblended, kFilterOff, kFilterFull };
constexpr const char* kWindowWords[] = {"normal", "background", "minimized"};  // WindowMode order
constexpr const char* kViewportWords[] = {"stretch", "fit"};
enum ViewportWord : size_t { kViewportStretch, kViewportFit };
constexpr const char* kSetupMenuWords[] = {"auto", "0", "1"};
enum SetupMenuWord : size_t { kMenuAuto, kMenuOff, kMenuOn };
static_assert(kPipelinesFrame == 1 && kPipelinesAsync == 2 && kWindowNoActivation == 1 && kWindowMinimized == 2,
              "each word stands at the place of its value");

// Sub-kinds of the settings' diagnostic events.
enum SettingEvent : uint64_t { kSettingRenderScale = 1, kSettingFullscreen = 2, kSettingWindowSize = 3 };

// The PAD hooks receive the host; the input side works on its pad state.
uint8_t pad_read_hook(void* host, int port, zarn::pad::PadStatus* out) {
  return zarn_input_pad_read_hook(&static_cast<Host*>(host)->pad, port, out);
}
void pad_rumble_hook(void* host, int port, uint32_t command) {
  zarn_input_rumble_hook(&static_cast<Host*>(host)->pad, port, command);
}

std::vector<double> sorted_seconds(const char* name) {
  std::vector<double> out;
  for (const std::string& piece : zarn_split_tokens(env_string(name, ""), kListDelimiters))
    if (auto seconds = setting_real(name, piece, 0, kLongestRunSeconds, "that time is skipped")) out.push_back(*seconds);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint64_t> sorted_numbers(const char* name) {
  std::vector<uint64_t> out;
  for (const std::string& piece : zarn_split_tokens(env_string(name, ""), kListDelimiters))
    if (auto number = setting_unsigned(name, piece, 0, UINT64_MAX, "that entry is skipped", kPrefixedBase))
      out.push_back(*number);
  std::sort(out.begin(), out.end());
  return out;
}

void create_capture_folder(const Host& host) {
  if (host.capture_times.empty() && host.capture_frames.empty() && host.capture_fields.empty()) return;
  if (int code = 0; !zarn::sys::create_folders(host.capture_folder, &code))
    zarn_log(LogKind::platform, "warning: cannot create the screenshot folder %s (%s)",
             printable_text(host.capture_folder).c_str(), std::strerror(code));
}

// 1 when the menu's box is checked (menu on); else from --console / --no-console, attaching
// only when neither was given.
int console_mode(bool setup_menu) {
  if (setup_menu) return game_config().console ? kConsoleOpen : kConsoleNone;
  switch (console_request()) {
    case 1: return kConsoleOpen;
    case 0: return kConsoleNone;
    default: return kConsoleAttach;
  }
}

// The crash handler keeps its folder in a buffer of its own (a report is written where nothing
// may be allocated): a folder too long for it is passed over, with one line (while the handler
// still looks for a folder) that names it and where the reports go instead.
bool crash_handler_takes(const char* what, const std::string& folder, const char* setting = nullptr) {
  const std::string problem = path_length_problem(folder, 0, kLongestCrashFolder, "the crash handler");
  if (problem.empty()) return true;
  const CrashHandlerState& s = crash_handler_state();
  if (s.installed.load() && !s.folder_fixed) {
    const std::string named = setting ? std::string(" (") + setting + ")" : std::string();
    zarn_log(LogKind::platform, "crash reports: the %s \"%s\"%s %s: reports go to %s", what,
             printable_text(folder).c_str(), named.c_str(), problem.c_str(), printable_text(s.crash_folder).c_str());
  }
  return false;
}

void hand_user_crash_folder(const std::string& folder) {
  if (crash_handler_takes("folder", folder)) set_report_folder(folder.c_str());
}

// Without ZARN_CRASH_DIR the crash handler takes the capture folder for its reports when its
// buffer holds it; one too long for it was passed over at installation, which is said here once
// the folder the reports go to is known.
void say_capture_folder_too_long_for_reports() {
  if (env_bytes("ZARN_CRASH_DIR")) return;
  if (const std::optional<std::string> captures = env_bytes("ZARN_CAPTURE_DIR"))
    crash_handler_takes("capture folder", *captures, "ZARN_CAPTURE_DIR");
}

// The window start-up ended before the game: as the close of the window that it is, code 0.
[[noreturn]] void exit_before_the_game(ExitSequence* exit, WindowStart start) {
  const int signal = sys::stop_signal_received();
  const std::string cause = start == WindowStart::closed_before_shown
                                ? "window destroyed by another program before it was shown"
                            : signal ? std::string(sys::stop_signal_name(signal)) + " received in the setup menu"
                                     : "window closed from the setup menu";
  zarn_log(LogKind::platform, "%s: exit", cause.c_str());
  wait_for_report_in_progress();
  raise_exit_priority(exit, cause.c_str());
  wait_exit_priority_helper(exit);
  zarn_flush_stdout();
  std::fflush(nullptr);
  std::exit(0);
}

void log_host_waits(const CpuContext* ctx) {
  static const zarn::os::BusyWait kNone;
  const zarn::os::BusyWait& busy = ctx->subsystems.os ? zarn::os::os_of(ctx).busy : kNone;
  const double waited = double(ctx->idle_ticks_skipped) / double(kTicksPerSecond);
  zarn_log(LogKind::platform,
           "host waits: %llu, %.2f s of emulated time waited (%.1f %% of emulated time); of which game busy waits: %llu "
           "(%u loops recognized)",
           (unsigned long long)ctx->idle_advances, waited,
           ctx->ticks ? 100.0 * double(ctx->idle_ticks_skipped) / double(ctx->ticks) : 0.0,
           (unsigned long long)busy.host_waits, unsigned(busy.loops.size()));
  if (busy.created) zarn::os::busywait_report(ctx, stdout);
}

}  // namespace

void read_host_settings(Host* host) {
  host->capture_times = sorted_seconds("ZARN_CAPTURE");
  // Made absolute once: every capture line names the file where it really lands.
  host->capture_folder = env_path("ZARN_CAPTURE_DIR", ".");
  std::error_code ec;
  if (const std::filesystem::path absolute = std::filesystem::absolute(host->capture_folder, ec); !ec)
    host->capture_folder = absolute.lexically_normal().string();
  if (host->capture_folder.size() > 1 && host->capture_folder.back() == '/') host->capture_folder.pop_back();
  host->capture_frames = sorted_numbers("ZARN_CAPTURE_FRAMES");
  host->capture_fields = sorted_numbers("ZARN_CAPTURE_FIELDS");
  host->pipelines_mode = uint32_t(env_choice_or("ZARN_PIPELINES", kPipelinesWords, kPipelinesSync));
  host->pipelines_probe = env_string("ZARN_PIPELINES_PROBE", "0") != "0";
  host->efb_lines = env_choice_or("ZARN_EFB_HEIGHT", kEfbHeightWords, kEfbConsole) == kEfbDisplay ? 0 : kConsoleEfbLines;
  const size_t filter = env_choice_or("ZARN_COPY_FILTER", kCopyFilterWords, kFilterUnblended);
  host->xfb_filter = filter != kFilterOff;
  host->fold_filter_taps = filter != kFilterFull;
  host->stop_time = setting_real("ZARN_STOP_AT", env_string("ZARN_STOP_AT", "0"), 0, kLongestRunSeconds, "no stop time")
                        .value_or(0);
  host->pad.timed_scripts = zarn_input_parse_timed_scripts(env_string("ZARN_INPUT", ""));
  host->stop_image = setting_unsigned("ZARN_STOP_FRAME", env_string("ZARN_STOP_FRAME", "0"), 0, UINT64_MAX,
                                      "no stop frame", kPrefixedBase)
                          .value_or(0);
  const std::string crash_value = env_string("ZARN_CRASH_TEST", "");
  const std::vector<std::string> crash = zarn_split_tokens(crash_value, ":");
  if (!crash_value.empty() && crash.size() != 2) {
    // A value without its frame ("write", "write:") would otherwise be dropped without a word.
    zarn_log(LogKind::platform, "ZARN_CRASH_TEST: \"%s\" is not KIND:FRAME (the kind and the frame it fires at); no "
             "crash test", printable_text(crash_value).c_str());
  } else if (crash.size() == 2) {
    // Only a kind named exactly runs: a mistyped word never crashes the game.
    const auto frame =
        setting_unsigned("ZARN_CRASH_TEST", crash[1], 0, UINT64_MAX, "no deliberate fault", kPrefixedBase);
    if (const char* refusal = crash_test_refusal(crash_test_kind(crash[0]))) {
      zarn_log(LogKind::platform, refusal, printable_text(crash[0]).c_str());
    } else if (frame) {
      host->crash_test_kind = crash[0];
      host->crash_test_frame = *frame;
      zarn_log(LogKind::platform, "ZARN_CRASH_TEST: deliberate %s fault at frame %llu", host->crash_test_kind.c_str(),
               (unsigned long long)host->crash_test_frame);
    }
  }
  host->pad.frame_scripts = zarn_input_parse_frame_scripts(env_string("ZARN_INPUT_FRAMES", ""));
  host->report_period = setting_real_or("ZARN_REPORT", env_string("ZARN_REPORT", "5"), 0, kLongestRunSeconds, 5);
  host->next_report = host->report_period;
}

std::string resolve_data_folder() {
  if (const std::optional<std::string> value = env_bytes("ZARN_DATA_DIR")) {
    zarn_log(LogKind::platform, "Corvane data: %s (ZARN_DATA_DIR)", printable_text(*value).c_str());
    return *value;
  }
  // A folder found here (not given) that the caches' database cannot take is said at once: the
  // run goes on without the caches.
  const auto too_long_for_caches = [](const std::string& folder) {
    if (const std::string problem = data_folder_problem(folder); !problem.empty()) {
      zarn_log(LogKind::platform, "WARNING: Corvane data: \"%s\" %s: the pipeline caches are not kept",
               printable_text(folder).c_str(), problem.c_str());
    }
  };
  char exe[kPathCapacity];
  const std::string candidate = (zarn_boot_exe_dir(exe, sizeof exe) ? std::string(exe) : std::string(".")) + "/zarn-data";
  const std::string shown = printable_text(candidate);
  int code = 0;
  if (zarn_dir_writable(candidate.c_str(), &code)) {
    zarn_log(LogKind::platform, "Corvane data: %s (next to the executable)", shown.c_str());
    too_long_for_caches(candidate);
    return candidate;
  }
  const std::string& user = zarn_user_dir();
  if (!user.empty()) {
    const std::string folder = user + "zarn-data";
    zarn_log(LogKind::platform, "Corvane data: %s (the executable's folder is not writable: %s)",
             printable_text(folder).c_str(), std::strerror(code));
    too_long_for_caches(folder);
    return folder;
  }
  zarn_log(LogKind::platform,
           "WARNING: Corvane data: %s is not writable (%s) and there is no user folder: the pipeline caches may not "
           "be kept",
           shown.c_str(), std::strerror(code));
  return candidate;
}

namespace {

// Why the menu is off, in the order the rule reads: forced off, an automated launch, or a
// window that starts without focus (the one way left once no ZARN_WINDOW is set).
std::string setup_menu_off_reason(size_t menu) {
  if (menu == kMenuOff) return "ZARN_SETUP_MENU=0";
  if (const char* name = automated_launch_setting()) return std::string("automated launch: ") + name + " is set";
  return "ZARN_NO_FOCUS: the window starts without focus";
}

}  // namespace

WindowSettings read_window_settings(const char* display_name, const char* game_id) {
  WindowSettings w;
  w.title = display_name && *display_name ? display_name : "zarn";
  if (game_id) w.title += std::string(" (") + game_id + ")";
  // The range game_config.ini takes: a larger scale asks the device for targets it cannot hold.
  w.render_scale = float(setting_real_or("ZARN_RENDER_SCALE", env_string("ZARN_RENDER_SCALE", "1"), kMinRenderScale,
                                         kMaxRenderScale, 1));
  w.window_mode = uint32_t(env_choice_or("ZARN_WINDOW", kWindowWords, kWindowNormal));
  if (w.window_mode == kWindowNormal && no_focus_requested()) w.window_mode = kWindowNoActivation;
  w.fit_viewport = env_choice_or("ZARN_VIEWPORT", kViewportWords, kViewportStretch) == kViewportFit;
  const size_t menu = env_choice_or("ZARN_SETUP_MENU", kSetupMenuWords, kMenuAuto);
  w.setup_menu = menu == kMenuOn || (menu != kMenuOff && !is_automated_launch() && w.window_mode == kWindowNormal);
  if (!w.setup_menu) w.setup_menu_off = setup_menu_off_reason(menu);
  return w;
}

Host* connect_hardware(CpuContext* ctx, const char* display_name, const char* game_id, const char* /*disc_root*/,
                       ExitSequence* exit) {
  zarn_trace_init();
  Host* host = new Host(ctx);
  host->exit = exit;
  zarn_log_set_clock(shared_emulated_seconds, host);
  host->host_start_ns = host_now_ns();
  read_host_settings(host);
  start_exit_priority_helper(exit);

  host->input = std::make_unique<InputModule>(host->input_devices,
                                              InputSetup{zarn_user_dir(), env_string("ZARN_INPUT_KEYS", "")});
  host->pad.input = host->input.get();
  zarn::pad::zarn_pad_set_host_hooks(zarn::pad::pad_of(ctx), pad_read_hook, pad_rumble_hook, host);
  host->host_audio = zarn::host::connect_audio(ctx);  // ZARN_AUDIO, the output, the AI sample sink

  // Pacing, ZARN_MAX_LAG and busy-wait skipping; --clock cycles chose the cycle clock already.
  zarn::host::start_pacing(ctx, &host->pacer, ctx->clock_mode == 1);
  open_timing_log(host);

  const std::string data_folder = resolve_data_folder();
  WindowSettings window = read_window_settings(display_name, game_id);
  window.data_folder = data_folder;
  window.input = host->input.get();
  zarn::sys::create_folders(data_folder);
  zarn_log(LogKind::platform, "%s", zarn_input_summary());
  create_capture_folder(*host);
  if (!zarn_user_dir().empty()) hand_user_crash_folder(zarn_user_dir() + "crashes");
  say_capture_folder_too_long_for_reports();

  if (const WindowStart start = start_window(window); start != WindowStart::ready) exit_before_the_game(exit, start);
  reinstall_exception_filter();
  const GameConfig& config = game_config();
  zarn_diag_event(DiagEventKind::setting, kSettingRenderScale, uint64_t(int64_t(config.render_scale * 1000)));
  zarn_diag_event(DiagEventKind::setting, kSettingFullscreen, config.fullscreen ? 1 : 0);
  zarn_diag_event(DiagEventKind::setting, kSettingWindowSize, uint64_t(config.width) << 32 | config.height);
  open_console(console_mode(window.setup_menu));
  raise_startup_progress();
  set_report_platform_callback(write_platform_section, host);
  // The GX bridge with its callbacks, the stream fingerprint file and the first renderer frame.
  connect_gx(*host);

  zarn::vi::add_retrace_hook(ctx, on_vi_field, host);
  begin_frame(*host);  // the bridge forwards from the first frame on
  // ZARN_WATCH is the HLE's own (zarn_hle_start_watch, after the registration).
  const unsigned language = ctx->subsystems.os ? zarn::os::os_of(ctx).system.language : 0;
  zarn_log(LogKind::platform, "hardware connected (language %u, RTC %s, pipelines %s, pacing: %s)", language,
           zarn::os::rtc_fixed() ? "fixed" : "host", pipelines_mode_text(host->pipelines_mode),
           zarn::host::pacing_mode_name(host->pacer.mode));
  // Last: the game loop follows at once, and the window start-up and the setup menu are behind.
  zarn::host::anchor_pacing(&host->pacer);
  // The reports' host seconds are the game's, beside its emulated ones.
  host->host_start_ns = host->pacer.host_anchor;
  display_loss_ends_the_game();
  return host;
}

void clear_runtime_hooks(Host* host) {
  CpuContext* ctx = host->context;
  zarn_hle_stop_watch(ctx);
  if (ctx->subsystems.pad) zarn::pad::zarn_pad_set_host_hooks(zarn::pad::pad_of(ctx), nullptr, nullptr, nullptr);
  if (ctx->subsystems.vi) zarn::vi::remove_retrace_hook(ctx, on_vi_field, host);
  zarn::host::disconnect_dsp(ctx);
  remove_gx_stream_sink(*host);
  zarn_cpu_set_mmio_handler(ctx, nullptr, nullptr, nullptr);
}

void disconnect_hardware(Host* host) {
  if (!host) return;
  CpuContext* ctx = host->context;
  mark_end_of_game_loop(host->exit);
  // A report that still reads the game state keeps the host object too: it is left to the end
  // of the process then.
  const bool released = wait_for_report_in_progress();
  end_gx_frames(*host);  // the open frame ended, captures written
  host_report(*host, "FINAL REPORT");
  close_gx_stream_dump(*host);
  log_host_waits(ctx);
  close_timing_log(host);
  log_gx_totals(*host);
  const zarn::host::Pacer& pacer = host->pacer;
  zarn::host::disconnect_audio(ctx, host->host_audio, {pacer.lag_drops, pacer.dropped_seconds, pacer.throttle_seconds});
  host->host_audio = nullptr;
  clear_runtime_hooks(host);
  raise_exit_priority(host->exit, "before the window and graphics shut down");
  const int64_t shutdown_start = host_now_ns();
  renderer_shutdown();
  zarn_log_set_clock(nullptr, nullptr);
  const int64_t now = host_now_ns();
  zarn_log(LogKind::platform, "exit: window and graphics shut down in %.2f s (%.2f s after the end of the game loop)",
           double(now - shutdown_start) / 1e9, double(now - host->exit->loop_end_ns) / 1e9);
  if (released)
    delete host;
  else
    crash_handler_state().left_to_stuck_report.store(host);
}

}  // namespace zarn::platform
