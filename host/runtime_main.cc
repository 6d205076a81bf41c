#include "host/runtime_main.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "host/audio_connect.h"
#include "host/fatal_error.h"
#include "host/native_state.h"
#include "host/options.h"
#include "host/pacing.h"
#include "host/pad_connect.h"
#include "host/registration.h"
#include "runtime/boot/dol_loader.h"
#include "runtime/boot/game_build.h"
#include "runtime/boot/game_files.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/hle/rel_link.h"
#include "runtime/hle/watch.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"
#include "runtime/os/registration.h"
#include "runtime/user/user.h"
#include "runtime/vi/vi.h"

namespace zarn {

namespace {

// Seconds since 2000-01-01 for the boot time base: ZARN_RTC when given, else the host clock.
uint64_t rtc_seconds() {
  char value[32];
  if (zarn_getenv_utf8("ZARN_RTC", value, sizeof value)) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(value, &end, 0);
    if (end != value && *end == 0) return v;
  }
  time_t now = time(nullptr);
  return now > 946684800 ? uint64_t(now - 946684800) : 0;
}

double log_clock(void* user) {
  return double(zarn_cpu_ticks_shared(static_cast<const CpuContext*>(user))) / double(kTicksPerSecond);
}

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

// Hardware accesses made while loading belong to the boot half of the statistics.
void mark_boot_counts(CpuContext* ctx) {
  std::memcpy(ctx->hw_stats_boot, ctx->hw_stats, sizeof ctx->hw_stats);
  std::memset(ctx->hw_stats, 0, sizeof ctx->hw_stats);
  ctx->hw_stats_boot_marked = 1;
}

bool normal_stop(StopReason reason) {
  return reason == StopReason::block_limit || reason == StopReason::time_limit || reason == StopReason::stop_requested;
}

}  // namespace

int runtime_main(int argc, char** argv, const HostRecord* host) {
  zarn_trace_init();
  zarn_boot_set_fatal_handler(zarn::platform::fatal_error);
  Options opt;
  std::string error;
  if (!parse_options(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "zarn: %s\n", error.c_str());
    return 1;
  }
  const GameBuildRecord& build = zarn_game_build;

  char root[PATH_MAX];
  if (!opt.disc.empty()) {
    std::snprintf(root, sizeof root, "%s", opt.disc.c_str());
    zarn_log(LogKind::platform, "disc root: %s (--disc)", root);
  } else {
    const char* label = zarn_boot_find_disc_root(build.default_disc_root, root, sizeof root);
    zarn_log(LogKind::platform, "disc root: %s (%s)", root, label);
  }

  const char* display = host && host->display_name ? host->display_name : build.game_name;
  std::printf("%s (%s): %u recompiled modules, host RAM %u MiB\n", display, build.game_id,
              unsigned(zarn_guest_modules.count), build.ram_size >> 20);
  std::fflush(stdout);
  zarn_boot_display_name = display;

  std::string dol_path = zarn_boot_dol_path(root, opt.dol.c_str());
  auto dol = zarn_read_file(dol_path.c_str());
  if (!dol) {
    std::fprintf(stderr, "zarn: DOL not found: %s\n", dol_path.c_str());
    zarn_boot_fatal("The game files are missing or damaged.\n\nThe game looked for:\n%s\n\n%s",
                    zarn_boot_full_path(dol_path.c_str()).c_str(), kReinstallAdvice);
  }
  zarn_boot_check_dol_identity(root, dol_path.c_str(), dol->data(), dol->size(), build.dol_digest, build.game_id);
  zarn_boot_read_disc_header(root, build.game_id);
  zarn_boot_check_disc_image(root, build.game_id);

  // The context is large (SPR file, locked cache, bridge); it lives for the whole run.
  static CpuContext context;
  CpuContext* ctx = &context;
  if (!zarn_cpu_create(ctx, build.ram_size, &zarn_guest_modules)) {
    std::fprintf(stderr, "zarn: cannot create the CPU context (%u bytes of RAM)\n", build.ram_size);
    return 1;
  }
  // The natives' state for this run; the context reaches it through its subsystem pointers.
  auto natives = std::make_unique<zarn::host::NativeState>();
  natives->attach(ctx);
  // Traps, system calls, SPR accesses and exception delivery: without them the first
  // program exception would end the run.
  zarn_cpu_install_exception_support(ctx);
  zarn_diag_init();

  const GuestRam ram(ctx);
  DolLoadInfo info;
  bool loaded = zarn_boot_load_dol(ram, dol->data(), dol->size(), &info);
  dol.reset();
  BootCpuState boot;
  if (!loaded || !zarn_boot_load_disc_files(ram, root, info, rtc_seconds(), &boot)) {
    zarn_cpu_destroy(ctx);
    return 1;
  }
  apply_boot_state(ctx, boot);
  mark_boot_counts(ctx);
  std::printf("DOL: entry %08X, loaded from %08X to %08X\n", info.entry, info.lowest, info.end);
  std::fflush(stdout);

  zarn_hle_init(ctx, opt.hle_trace);
  zarn_hle_set_hook_list(ctx, build.hook_addresses, build.hook_count);
  zarn::os::set_rel_table(ctx, build.rel_modules, build.rel_module_count);
  zarn_hle_scan_module(ctx, info.text_address, info.text_size, 7, "DOL");
  zarn::os::register_os_output_natives(ctx);
  if (!zarn::host::register_native_subsystems(ctx, root)) {
    zarn_hle_report(ctx, stderr);  // what recognition found tells why the native OS gave up
    zarn_cpu_destroy(ctx);
    return 2;
  }
  if (host && host->after_natives) host->after_natives(ctx);
  zarn_hle_start_watch(ctx);  // in front of the dispatch callback every registration left
  zarn_hle_report(ctx, stderr);

  ctx->stop_on_io = opt.stop_on_io;
  ctx->stop_on_exception = opt.stop_on_exception;
  ctx->stop_on_fault = opt.stop_on_fault;
  ctx->unhandled_print_limit = opt.io_log;
  ctx->trace_limit = opt.trace_limit;
  if (!opt.trace.empty()) {
    ctx->trace_file = zarn_fopen_utf8(opt.trace.c_str(), "w");
    if (!ctx->trace_file) std::fprintf(stderr, "zarn: cannot write the trace %s\n", opt.trace.c_str());
  }
  zarn_cpu_set_clock_mode(ctx, opt.cycle_clock ? 1 : 0);
  zarn_log_set_clock(log_clock, ctx);

  std::unique_ptr<zarn::host::HostInput> input = zarn::host::connect_input(ctx);
  // Hardware connect: the audio output, opened and bound to the AI sample sink.
  zarn::audio::HostAudio* audio = zarn::host::connect_audio(ctx);
  zarn::host::Pacer pacer;
  zarn::host::start_pacing(ctx, &pacer, opt.cycle_clock);
  int code;
  if (!opt.rel_test.empty()) {
    RunLimits warmup{ctx->blocks + opt.rel_test_warmup, 0};
    StopReason reason = dispatch(ctx, &warmup);
    std::printf("Boot before the REL test: %s, %llu blocks\n", zarn_stop_reason_name(reason),
                (unsigned long long)ctx->blocks);
    ctx->stop_reason = StopReason::none;
    code = zarn::os::run_rel_test(ctx, opt.rel_test.c_str());
  } else {
    RunLimits limits{opt.max_blocks, opt.max_seconds};
    StopReason reason = dispatch(ctx, &limits);
    std::printf("Stop: %s\n", zarn_stop_reason_name(reason));
    code = normal_stop(reason) ? 0 : 2;
  }
  zarn::host::stop_pacing(&pacer);
  // Exit: the audio figures, then the sink is removed and the output freed.
  zarn::host::disconnect_audio(ctx, audio, {pacer.lag_drops, pacer.dropped_seconds, pacer.throttle_seconds});
  zarn::host::disconnect_input(*input);
  zarn::host::print_native_reports(ctx, stdout);
  if (opt.hle_trace) zarn_hle_report(ctx, stdout);
  std::fflush(stdout);
  zarn_log_set_clock(nullptr, nullptr);
  zarn_cpu_destroy(ctx);
  return code;
}

}  // namespace zarn
