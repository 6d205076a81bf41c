#include "host/runtime_main.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/backend_choice.h"
#include "host/console_capture.h"
#include "host/crash/crash_state.h"
#include "host/fatal_error.h"
#include "host/guest_dump.h"
#include "host/hardware_connect.h"
#include "host/hw_counts.h"
#include "host/profilers.h"
#include "host/native_state.h"
#include "host/options.h"
#include "host/path_settings.h"
#include "host/registration.h"
#include "host/user_folder_lock.h"
#include "portable/files.h"
#include "portable/open_file_limit.h"
#include "portable/output_file.h"
#include "portable/printable_text.h"
#include "portable/standard_output.h"
#include "portable/stop_signals.h"
#include "runtime/boot/dol_loader.h"
#include "runtime/boot/game_build.h"
#include "runtime/boot/game_files.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/gx/vertex_submission.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/hle/rel_link.h"
#include "runtime/hle/watch.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_path.h"
#include "runtime/log/timeline.h"
#include "runtime/os/registration.h"
#include "runtime/os/system_natives.h"
#include "runtime/user/user.h"
#include "runtime/vi/vi.h"

namespace zarn {

namespace {

void apply_boot_state(CpuContext* ctx, const BootCpuState& cpu) {
  ctx->state.msr = cpu.msr;
  ctx->state.pc = cpu.pc;
  ctx->state.gpr[1] = cpu.r1;
  for (const BootCpuState::Spr& spr : cpu.sprs) {
    if (spr.number == 0) continue;
    ctx->spr[spr.number] = spr.value;
    if (spr.number == kSprHid2) ctx->state.hid2 = spr.value;
  }
  ctx->state.tb = ctx->tb_last = cpu.time_base;
  ctx->tb_offset = cpu.time_base - ctx->ticks;
}

bool normal_stop(StopReason reason) {
  return reason == StopReason::block_limit || reason == StopReason::time_limit || reason == StopReason::stop_requested;
}

// The output file `path` of the setting `what` ("--trace"), or null when it cannot be written
// (said so, with the system's reason) or a stop signal ended the wait for a FIFO's reader.
FILE* open_output(const std::string& path, const char* description, const char* what) {
  bool stopped = false;
  std::string problem;
  FILE* file = sys::open_output_file(path, what, &stopped, &problem);
  if (!file && !stopped)
    std::fprintf(stderr, "zarn: cannot write %s %s (%s): %s\n", description, printable_text(path).c_str(), what,
                 problem.c_str());
  return file;
}

void apply_options(CpuContext* ctx, const Options& opt) {
  ctx->stop_on_io = opt.stop_on_io;
  ctx->stop_on_exception = opt.stop_on_exception;
  ctx->stop_on_fault = opt.stop_on_fault;
  ctx->profile = opt.profile;
  ctx->profile_period = opt.profile_period;
  ctx->profile_from = opt.profile_from_ticks;
  zarn_cpu_set_clock_mode(ctx, opt.cycle_clock ? 1 : 0);
  ctx->unhandled_print_limit = opt.io_log;
  ctx->trace_limit = opt.trace_limit;
  if (!opt.trace.empty()) ctx->trace_file = open_output(opt.trace, "the trace", "--trace");
}

// "HWCOUNT " and the JSON on stdout, and the JSON alone in `path` when one is set.
void write_hw_counts(const CpuContext* ctx, const std::string& path, const char* source) {
  std::fputs("HWCOUNT ", stdout);
  platform::write_hw_count_json(ctx, stdout);
  std::fputc('\n', stdout);
  if (path.empty()) return;
  FILE* file = open_output(path, "the hardware counts", source);
  if (!file) return;
  platform::write_hw_count_json(ctx, file);
  std::fputc('\n', file);
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written)
    std::fprintf(stderr, "zarn: cannot write the hardware counts %s (%s): %s\n", printable_text(path).c_str(), source,
                 sys::file_problem(path, errno, sys::FileUse::write).c_str());
}

// The guest log and the timeline, closed (flushed) while the game's state and their buffers
// still exist: left to the C library's end of the process, their tails would be written after
// the objects that hold them are gone.
void close_run_files(CpuContext* ctx) {
  FILE* file = zarn::os::guest_log_file(ctx);  // null when a failed write closed it already
  zarn::os::set_guest_log_file(ctx, nullptr);
  zarn_drop_failed_stream(&file, "the guest log (--guest-log)");
  if (file && std::fclose(file) != 0) zarn_log(LogKind::platform, "warning: the guest log (--guest-log) could not be closed");
  zarn_timeline_close();
}

// ---- The steps of a run, in the order runtime_main takes them ----

// The command line and the settings that the start depends on: the exit code when the run ends
// here (--help, a refused command line, an unusable path setting), else none.
std::optional<int> read_command_line(int argc, char** argv, Options* opt) {
  if (const std::optional<std::string> hw_count = env_bytes("ZARN_HW_COUNT_FILE")) {
    opt->hw_count = *hw_count;
    opt->hw_count_source = "ZARN_HW_COUNT_FILE";
  }
  const int parsed = parse_command_line(argc, argv, opt, stdout, stderr);
  // Also for --help and refused command lines: the decision at exit follows --no-console.
  platform::set_console_request(opt->console_request);
  if (parsed >= 0) return parsed;
  if (!platform::path_settings_usable()) return kExitStartup;
  if (opt->backend) platform::set_backend_option(opt->backend->c_str());
  return std::nullopt;
}

// The guest RAM that zarn_cpu_create will give the context: a dump longer than it would print
// rows of "--------" by the gigabyte, so it is refused before anything loads.
bool dumps_fit_in_ram(const Options& opt, const GameBuildRecord& build) {
  const uint32_t ram_size = std::max(build.ram_size, zarn::cpu::kConsoleRamSize);
  for (const MemoryDump& d : opt.dumps) {
    if (d.length <= ram_size) continue;
    std::fprintf(stderr, "--dump %08X:0x%X is longer than guest RAM (0x%X bytes)\n", d.address, d.length, ram_size);
    return false;
  }
  return true;
}

// The disc root (--disc, else the one the boot finds), logged; none when it is unusable (said so).
std::optional<std::string> choose_disc_root(const Options& opt, const GameBuildRecord& build) {
  std::string disc_root = opt.disc;
  const char* disc_source = "--disc";
  if (disc_root.empty()) {
    char found[PATH_MAX];
    disc_source = zarn_boot_find_disc_root(build.default_disc_root, found, sizeof found);
    disc_root = found;
  }
  if (!platform::disc_root_usable(disc_root, disc_source)) return std::nullopt;
  zarn_log(LogKind::platform, "disc root: %s (%s)", printable_text(disc_root).c_str(), disc_source);
  return disc_root;
}

// The name the game is shown by, printed with the build's line and handed to the boot.
const char* announce_game(const platform::LaunchInfo* launch, const GameBuildRecord& build) {
  const char* display = launch && launch->display_name ? launch->display_name : build.game_name;
  std::printf("%s (%s): %u recompiled modules, host RAM %u MiB\n", display, build.game_id,
              unsigned(zarn_guest_modules.count), build.ram_size >> 20);
  zarn_flush_stdout();
  zarn_boot_display_name = display;
  return display;
}

// main.dol's bytes, checked against the build with the disc header and the disc image; a
// missing or foreign game file ends the process in the fatal-error routine.
// The longest DOL read: guest RAM holds the sections of one far shorter.
constexpr uint64_t kMaxDolBytes = 0x7FFFFFFE;

// The dialog's first words for a game whose SDK OS was not recognized. The same failure meets a
// game built with an SDK version that the catalog does not hold, which the sentence names too.
constexpr const char* kWithoutTheSdk =
    "This program was not built with the console SDK that this port replaces (or with a version of it "
    "that this build does not recognize), so it cannot run here.";

std::optional<std::vector<uint8_t>> read_checked_game_files(const char* root, const Options& opt,
                                                            const GameBuildRecord& build) {
  std::string dol_path = zarn_boot_dol_path(root, opt.dol.c_str());
  std::string problem;
  int code = 0;
  auto dol = sys::read_input_file(dol_path, kMaxDolBytes, &problem, &code);
  if (!dol && sys::is_absent(code)) {
    std::fprintf(stderr, "zarn: DOL not found: %s\n", printable_text(dol_path).c_str());
    zarn_boot_fatal("The game files are missing or damaged.\n\nThe game looked for:\n%s\n\n%s",
                    zarn_boot_full_path(dol_path.c_str()).c_str(), kExtractAgainAdvice);
  }
  if (!dol) {
    // There, but no file the game can read: what it is, not that it is missing.
    const char* source = opt.dol.empty() ? "the disc root's sys/main.dol" : "--dol";
    std::fprintf(stderr, "zarn: cannot read the DOL %s (%s): %s\n", printable_text(dol_path).c_str(), source,
                 problem.c_str());
    zarn_boot_fatal("The game's executable cannot be read:\n%s\n%s.\n\n%s",
                    zarn_boot_full_path(dol_path.c_str()).c_str(), problem.c_str(), kExtractAgainAdvice);
  }
  zarn_boot_check_dol_identity(root, dol_path.c_str(), dol->data(), dol->size(), build.dol_digest, build.game_id);
  zarn_boot_read_disc_header(root, build.game_id);
  zarn_boot_check_disc_image(root, build.game_id);
  return dol;
}

// The game's CPU context and the natives' state it reaches through its subsystem pointers.
struct Game {
  CpuContext* ctx = nullptr;
  std::unique_ptr<zarn::host::NativeState> natives;

  // A crash or hang report that still reads the game state (guest RAM, the HLE catalog) keeps
  // the context and the natives alive: they are left to the end of the process then.
  void end() {
    if (!platform::destroy_game_context(ctx)) (void)natives.release();
  }
};

// The context with the natives' state, exception support and the crash handler; false (said
// so) when the context cannot be made.
bool create_game(const GameBuildRecord& build, Game* game) {
  // The context is large (SPR file, locked cache, bridge); it lives for the whole run.
  static CpuContext context;
  CpuContext* ctx = &context;
  if (!zarn_cpu_create(ctx, build.ram_size, &zarn_guest_modules)) {
    std::fprintf(stderr, "zarn: cannot create the CPU context (%u bytes of RAM)\n", build.ram_size);
    return false;
  }
  game->ctx = ctx;
  // The natives' state for this run; the context reaches it through its subsystem pointers.
  game->natives = std::make_unique<zarn::host::NativeState>();
  game->natives->attach(ctx);
  // Traps, system calls, SPR accesses and exception delivery: without them the first
  // program exception would end the run.
  zarn_cpu_install_exception_support(ctx);
  platform::crash_handler_install(ctx);
  return true;
}

void open_guest_log(CpuContext* ctx, const Options& opt) {
  FILE* guest_log = opt.guest_log.empty() ? nullptr : open_output(opt.guest_log, "the guest log", "--guest-log");
  zarn::os::set_guest_log_file(ctx, guest_log);
}

// The DOL (its bytes in `dol` freed once placed) and the disc's system files in guest RAM, the
// boot CPU state, then the command line's CPU options and the guest log; false when a loader
// failed (it said why).
bool load_game(CpuContext* ctx, const char* root, std::optional<std::vector<uint8_t>>* dol, const Options& opt,
               DolLoadInfo* info) {
  const GuestRam ram(ctx);
  bool loaded = zarn_boot_load_dol(ram, (*dol)->data(), (*dol)->size(), info);
  dol->reset();
  BootCpuState boot;
  if (!loaded || !zarn_boot_load_disc_files(ram, root, *info, zarn::os::rtc_seconds(), &boot)) return false;
  apply_boot_state(ctx, boot);
  std::printf("DOL: entry %08X, loaded from %08X to %08X\n", info->entry, info->lowest, info->end);
  zarn_flush_stdout();
  // Hardware accesses made while loading belong to the boot half of the statistics.
  platform::hw_count_mark_boot(ctx);
  apply_options(ctx, opt);
  open_guest_log(ctx, opt);
  return true;
}

// HLE with the build's hooks and REL table, the DOL's SDK functions recognised, the OS output
// natives and every subsystem's natives, the gather pipe, the entry point's own step and the
// watch; false when the native OS gave up (recognition's report then tells why).
bool register_natives(CpuContext* ctx, const char* root, const GameBuildRecord& build, const DolLoadInfo& info,
                      const Options& opt, const Game& game, const platform::LaunchInfo* launch) {
  zarn_hle_init(ctx, opt.hle_trace);
  zarn_hle_set_hook_list(ctx, build.hook_addresses, build.hook_count);
  zarn::os::set_rel_table(ctx, build.rel_modules, build.rel_module_count);
  zarn_hle_scan_module(ctx, info.text_address, info.text_size, 7, "DOL");
  zarn::os::register_os_output_natives(ctx);
  if (!zarn::host::register_native_subsystems(ctx, root)) {
    zarn_hle_report(ctx, stderr);  // what recognition found tells why the native OS gave up
    return false;
  }
  // The game's stores to the write-gather pipe feed the GX stream.
  if (game.natives->gx.sdk.installed) zarn::gx::connect_gather_pipe(ctx);
  if (launch && launch->after_registration) launch->after_registration(ctx);
  zarn_hle_start_watch(ctx);  // in front of the dispatch callback every registration left
  zarn_hle_report(ctx, stderr);
  return true;
}

// A diagnostic of the game's own linker in place of the game: no window, no host. Its exit code.
int run_rel_diagnostic(CpuContext* ctx, const Options& opt) {
  RunLimits warmup{ctx->blocks + opt.rel_test_warmup, 0};
  StopReason reason = dispatch(ctx, &warmup);
  std::printf("Boot before the REL test: %s, %llu blocks\n", zarn_stop_reason_name(reason),
              (unsigned long long)ctx->blocks);
  ctx->stop_reason = StopReason::none;
  const int code = zarn::os::run_rel_test(ctx, opt.rel_test.c_str());
  zarn_flush_stdout();
  return code;
}

// The game with the host connected (window, setup menu, hooks) until the run loop stops, under
// the profilers the command line asked for; the loop's host seconds in `loop_seconds`.
StopReason run_game(CpuContext* ctx, const Options& opt, const char* display, const GameBuildRecord& build,
                    const char* root, platform::ExitSequence* exit_sequence, double* loop_seconds) {
  platform::Host* host = platform::connect_hardware(ctx, display, build.game_id, root, exit_sequence);
  // Static like the context, which points at it until the end of the process.
  static platform::ProfileSnapshot profile_snapshot;
  if (opt.profile) {
    profile_snapshot = {};
    ctx->profile_snapshot = &profile_snapshot;
    ctx->profile_line = platform::profile_periodic_line;
  }
  RunLimits limits{opt.max_blocks, opt.max_seconds};
  const uint64_t loop_start = zarn_host_ticks();
  if (opt.host_profile) platform::host_sampler_start();
  const StopReason reason = dispatch(ctx, &limits);
  if (opt.host_profile) platform::host_sampler_stop(stdout);
  *loop_seconds = double(zarn_host_ticks() - loop_start) / host_tsc_frequency();
  platform::disconnect_hardware(host);
  return reason;
}

// What a run leaves on stdout: the stop, the guest registers, the natives' reports, the watch
// hits, the hardware counts, the memory dumps, then the HLE and profile reports asked for.
void print_run_reports(CpuContext* ctx, const Options& opt, StopReason reason, double loop_seconds) {
  std::printf("Stop: %s\n", zarn_stop_reason_name(reason));
  platform::print_guest_registers(ctx, stdout);
  zarn::host::print_native_reports(ctx, stdout);
  if (const hle::Hle* h = hle::hle_of(ctx); h && !h->watch.empty()) zarn_hle_print_watch_hits(ctx, stdout);
  write_hw_counts(ctx, opt.hw_count, opt.hw_count_source);
  for (const MemoryDump& d : opt.dumps) {
    std::printf("memory %08X (%u bytes):\n", d.address, d.length);
    platform::dump_guest_memory(ctx, d.address, d.length, stdout);
  }
  if (opt.hle_trace) zarn_hle_report(ctx, stdout);
  if (opt.profile) platform::profile_report(ctx, stdout, loop_seconds, 0);
  zarn_flush_stdout();
}

}  // namespace

int runtime_main(int argc, char** argv, const platform::LaunchInfo* launch) {
  // Before any start-up work: a stop request at any moment from here on is noted and ends the
  // run as one does (in the setup menu, at the game's first field), never by the signal's
  // default action; and a standard output without a reader fails its writes (said once, by
  // zarn_flush_stdout) instead of ending the process by SIGPIPE. Both stay to the end of the
  // process; SDL, started later, leaves them alone.
  const int stop_signals_error = sys::install_stop_signals() ? 0 : errno;
  const bool broken_pipe = sys::take_broken_pipe_signal();
  platform::console_capture_start();
  // Static like the context: an exit priority helper left behind may still read it.
  static platform::ExitSequence exit_sequence;
  // Linux hands the program its arguments as bytes already: there is no wide command line to convert.
  zarn_trace_init();
  if (stop_signals_error)
    zarn_log(LogKind::platform, "warning: SIGINT, SIGTERM and SIGHUP keep their default action (%s)",
             std::strerror(stop_signals_error));
  if (!broken_pipe)
    zarn_log(LogKind::platform, "warning: SIGPIPE keeps its default action: a closed standard output ends the run");
  zarn_boot_set_fatal_handler(platform::fatal_error);

  Options opt;
  if (const std::optional<int> code = read_command_line(argc, argv, &opt)) return *code;
  const GameBuildRecord& build = zarn_game_build;
  if (!dumps_fit_in_ram(opt, build)) return kExitStartup;
  const std::optional<std::string> disc_root = choose_disc_root(opt, build);
  if (!disc_root) return kExitStartup;
  const char* root = disc_root->c_str();
  const char* display = announce_game(launch, build);
  std::optional<std::vector<uint8_t>> dol = read_checked_game_files(root, opt, build);
  // Before anything reads or writes the user folder (the saves at registration, the settings
  // files at connect); a second run on the folder ends here. Held to the end of the run.
  const sys::FileLock user_folder = platform::hold_user_folder();

  Game game;
  if (!create_game(build, &game)) return kExitStartup;
  CpuContext* ctx = game.ctx;
  DolLoadInfo info;
  if (!load_game(ctx, root, &dol, opt, &info)) {
    // The loader said on stderr at what file it failed. Where the cause is a used-up open-file
    // limit, not the files, the player is told so in the dialog (which puts the limit first).
    if (sys::out_of_descriptors()) {
      const std::string text = "The game's files could not be loaded from:\n" + zarn_boot_full_path(root);
      platform::report_fatal_error(zarn_boot_fatal_title().c_str(), text.c_str(), kExitStartup);
    }
    game.end();
    return kExitStartup;
  }
  if (!register_natives(ctx, root, build, info, opt, game, launch)) {
    // Said on stderr already, which a player's launch has no terminal for: the dialog shows it,
    // with the exit code the failure has always had, after one sentence in a player's words.
    const std::string text =
        std::string(kWithoutTheSdk) + "\n\n" + zarn::os::kNativeOsMissing + "\n\n" + zarn_hle_summary(ctx);
    platform::report_fatal_error(zarn_boot_fatal_title().c_str(), text.c_str(), kExitGameStopped);
    game.end();
    return kExitGameStopped;
  }

  if (!opt.rel_test.empty()) {
    const int code = run_rel_diagnostic(ctx, opt);
    close_run_files(ctx);
    game.end();
    return platform::log_exit(&exit_sequence, code);
  }

  double loop_seconds = 0;
  const StopReason reason = run_game(ctx, opt, display, build, root, &exit_sequence, &loop_seconds);
  print_run_reports(ctx, opt, reason, loop_seconds);
  close_run_files(ctx);
  game.end();
  return platform::log_exit(&exit_sequence, normal_stop(reason) ? kExitNormal : kExitGameStopped);
}

}  // namespace zarn
