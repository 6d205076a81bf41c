// The host's report: three lines about the run so far (images, fields, interrupts, disc reads,
// DSP mails, blocks, watched addresses; the hardware accesses; the process's memory), written
// every ZARN_REPORT emulated seconds under the title "report" and once at the end under
// "FINAL REPORT". The snapshot of the natives' counters it reads is here too. Main thread.
#pragma once
#include <cstdint>
#include <string>

struct CpuContext;

namespace zarn::platform {

struct Host;

// The natives' figures the report quotes (0 for a subsystem that is not installed).
struct ReportCounters {
  uint64_t vi_fields = 0, vi_retraces = 0;
  uint64_t dsp_interrupts = 0, ai_interrupts = 0;
  uint64_t draw_finishes = 0;
  uint64_t disc_commands = 0, disc_bytes = 0;
  uint64_t mails_to_dsp = 0, mails_to_cpu = 0;
  std::string microcode = "none";
};
ReportCounters report_counters(const CpuContext* ctx);

void host_report(Host& host, const char* title);

// When the next periodic report is due after one at emulated time `now`: the first multiple
// of `period` past `now`, counted from `due` (missed periods are skipped, not repeated).
double next_report_time(double due, double period, double now);

}  // namespace zarn::platform
