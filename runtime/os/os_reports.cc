// The native OS's lines of the final report (the interrupt line is interrupt_natives.cc's).
#include <cinttypes>

#include "runtime/os/os.h"

namespace zarn::os {
namespace {

using ull = unsigned long long;

}  // namespace

// Prints nothing unless native_active is set. The %llu figures come from the scheduler's own
// counters plus os.idle_advances and os.busy.yield_skips, and each is cast to ull so that the
// argument matches its format.
void print_thread_statistics(const CpuContext* ctx, FILE* f) {
  const Os& os = os_of(ctx);
  if (!os.native_active) return;
  const SchedulerStats& s = os.sched;
  std::fprintf(f,
               "native OS: %llu thread switches, %llu times idle (%llu host waits), %llu OSYieldThread (%llu waits), "
               "%llu FPU switches, %llu system calls, %llu context saves and %llu context loads, %llu switches refused "
               "(nested call); %u functions replaced, missing: %s\n",
               ull(s.switches), ull(s.idle_entries), ull(os.idle_advances), ull(s.yields), ull(os.busy.yield_skips),
               ull(s.fpu_switches), ull(s.system_calls), ull(s.saves), ull(s.loads), ull(s.refused),
               os.threads.replaced, os.threads.missing_text());
}

// Depends on the alarm group's own installed flag rather than on native_active, so this line and
// the thread line can appear independently. The early and empty-queue counts are printed beside
// the firings, not subtracted from them.
void print_alarm_statistics(const CpuContext* ctx, FILE* f) {
  const Os& os = os_of(ctx);
  if (!os.alarm_group.installed) return;
  const AlarmState& a = os.alarms;
  std::fprintf(f,
               "native alarms: %llu OSSetAlarm, %llu OSSetPeriodicAlarm, %llu cancellations, %llu firings (%llu early, "
               "%llu on an empty queue)\n",
               ull(a.set), ull(a.periodic), ull(a.cancels), ull(a.handlers), ull(a.early), ull(a.empty));
}

// Has the same condition as the thread line, but the replaced and missing figures are those of
// system_group. The arguments must keep the order of the words in the format, masks before
// unmasks.
void print_system_statistics(const CpuContext* ctx, FILE* f) {
  const Os& os = os_of(ctx);
  if (!os.native_active) return;
  const SystemStats& s = os.system_stats;
  std::fprintf(f,
               "native OS (system): masks %llu/%llu; SRAM written %llu times; ROM read %llu times; EXI probes %llu; "
               "restarts requested %llu; %u functions replaced, missing: %s\n",
               ull(s.masks), ull(s.unmasks), ull(s.sram_writes), ull(s.rom_reads), ull(s.exi_probes), ull(s.restarts),
               os.system_group.replaced, os.system_group.missing_text());
}

// Has no condition, so the line appears even when the native OS is inactive. Calls are looked up
// by function enumerator, which keeps the printed order independent of the enumeration's. Only
// DCZeroRange and LCStore also report bytes, as separate totals.
void print_cache_statistics(const CpuContext* ctx, FILE* f) {
  const Os& os = os_of(ctx);
  const CacheStats& c = os.cache;
  std::fprintf(f,
               "native cache: DCInvalidateRange %llu, DCFlushRange %llu, DCStoreRange %llu, DCFlushRangeNoSync %llu, "
               "ICInvalidateRange %llu, ICFlashInvalidate %llu, DCZeroRange %llu (%llu bytes), LCStore %llu (%llu "
               "bytes); %u functions replaced, missing: %s\n",
               ull(c.calls[kDCInvalidateRange]), ull(c.calls[kDCFlushRange]), ull(c.calls[kDCStoreRange]),
               ull(c.calls[kDCFlushRangeNoSync]), ull(c.calls[kICInvalidateRange]), ull(c.calls[kICFlashInvalidate]),
               ull(c.calls[kDCZeroRange]), ull(c.zeroed_bytes), ull(c.calls[kLCStore]), ull(c.stored_bytes),
               os.cache_group.replaced, os.cache_group.missing_text());
}

}  // namespace zarn::os
