/*
 * Logs how the run is going from counters that other subsystems keep. host_report takes one
 * snapshot through report_counters, formats it with the host's image count, then adds the hardware
 * accesses and the process's memory. It leaves that image count in the Host, so the next call can
 * print the increase. next_report_time is pure arithmetic and touches no state.
 */
#include "host/host_report.h"

#include <cmath>

#include "host/crash/crash_state.h"
#include "host/host.h"
#include "host/hw_counts.h"
#include "runtime/audio/audio_report.h"
#include "runtime/audio/audio_state.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/dvd/drive.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/hle/watch.h"
#include "runtime/log/log.h"
#include "runtime/vi/vi.h"

namespace zarn::platform {
namespace {

using ull = unsigned long long;
constexpr double kMiB = 1024.0 * 1024.0;
// The hardware-access text of a report line is cut to this.
constexpr size_t kHwTextCapacity = 512;

}  // namespace

ReportCounters report_counters(const CpuContext* ctx) {
  ReportCounters c;
  if (const vi::ViState* v = ctx->subsystems.vi) c.vi_fields = v->fields, c.vi_retraces = v->retraces;
  if (const dvd::DriveState* d = ctx->subsystems.dvd) c.disc_commands = d->stats.commands, c.disc_bytes = d->stats.bytes_read;
  // Without audio, microcode keeps its default "none", and the report prints that.
  if (const audio::AudioState* a = ctx->subsystems.audio) {
    const audio::NativeAudioState& n = a->native;
    c.dsp_interrupts = n.counters.dsp_delivered;
    c.ai_interrupts = n.counters.ai_delivered;
    c.mails_to_dsp = n.counters.mails_to_dsp;
    c.mails_to_cpu = n.counters.mails_to_cpu;
    c.microcode = audio::microcode_in_use(n);
  }
  if (const gx::GxNatives* g = ctx->subsystems.gx) c.draw_finishes = g->stream.counters.finishes_delivered;
  return c;
}

double next_report_time(double due, double period, double now) {
  // A period of zero, below zero or NaN fails this test and returns due unchanged, so the division
  // below never sees it.
  if (!(period > 0) || now < due) return due;
  // With due 5, period 5 and now 16, floor(11 / 5) + 1 is 3, giving 20; now equal to due gives 10,
  // one full period later.
  return due + period * (std::floor((now - due) / period) + 1);
}

void host_report(Host& host, const char* title) {
  CpuContext* ctx = host.context;
  const ReportCounters c = report_counters(ctx);
  const uint64_t images = host.pad.image_count;
  zarn_log(LogKind::platform,
           "%s t=%.1f s (host %.1f s): images %llu (+%llu), VI fields %llu, VI interrupts %llu, DSP %llu, AI %llu, "
           "draw finishes %llu; disc reads %llu (%.1f MiB), DSP mails %llu/%llu (%s), blocks %llu; hits:%s",
           title, double(zarn_cpu_ticks(ctx)) / double(kTicksPerSecond),
           double(host_now_ns() - host.host_start_ns) / 1e9, ull(images), ull(images - host.presented_at_last_report),
           ull(c.vi_fields), ull(c.vi_retraces), ull(c.dsp_interrupts), ull(c.ai_interrupts), ull(c.draw_finishes),
           ull(c.disc_commands), double(c.disc_bytes) / kMiB, ull(c.mails_to_dsp), ull(c.mails_to_cpu),
           c.microcode.c_str(), ull(ctx->blocks), zarn_hle_watch_hits_text(ctx).c_str());
  // This must follow the log line above, which subtracts the old value; stored earlier, the
  // increase would always read +0.
  host.presented_at_last_report = images;
  char text[kHwTextCapacity];
  zarn_log(LogKind::platform, "hardware accesses (0xCC00xxxx) %s: total %llu; %s", title, ull(hw_access_total(ctx)),
           hw_count_text(ctx, text, sizeof text));
  uint64_t resident = 0, private_bytes = 0, open_files = 0;
  // If the memory figures can't be read, the report simply ends after two lines.
  if (process_memory_info(&resident, &private_bytes, &open_files))
    zarn_log(LogKind::platform, "process memory %s: working set %.1f MiB, private %.1f MiB, handles %u", title,
             double(resident) / kMiB, double(private_bytes) / kMiB, unsigned(open_files));
}

}  // namespace zarn::platform
