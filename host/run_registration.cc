/*
 * Runs the registration steps at start-up and prints the subsystems' report after the run, both
 * with the same description string. The report reads state through the context's subsystem
 * pointers, so it has to come before that state is destroyed.
 */
#include <cstdio>

#include "host/registration.h"
#include "runtime/audio/audio_report.h"
#include "runtime/card/card_natives.h"
#include "runtime/dvd/drive.h"
#include "runtime/gx/gx_report.h"
#include "runtime/log/log.h"
#include "runtime/os/os.h"
#include "runtime/pad/pad_natives.h"
#include "runtime/vi/vi.h"

namespace zarn::host {
namespace {

// The subsystem description of the log and the final report: the libraries that natives
// replace; nothing of the console is emulated at the register level.
constexpr char kSubsystems[] = "native: dvd pad vi cache card gx ar dsp ai; emulated: none";

}  // namespace

bool register_native_subsystems(CpuContext* ctx, const char* disc_root) {
  zarn_log(LogKind::native, "subsystems: %s", kSubsystems);
  for (const RegistrationStep& step : native_registration_steps()) {
    // A null root reaches the steps as an empty string. On failure nothing is undone here: natives
    // of earlier steps stay registered.
    if (!step.run(ctx, disc_root ? disc_root : "")) return false;
  }
  return true;
}

void print_native_reports(const CpuContext* ctx, FILE* out) {
  std::fprintf(out, "subsystems: %s\n", kSubsystems);
  const Subsystems& s = ctx->subsystems;
  if (s.os) {
    os::print_interrupt_statistics(ctx, out);
    os::print_thread_statistics(ctx, out);
    os::print_alarm_statistics(ctx, out);
    os::print_system_statistics(ctx, out);
  }
  // Passed by reference, so the pointer must be tested before it is dereferenced.
  if (s.dvd) dvd::print_dvd_report(*s.dvd, out);
  if (s.pad) pad::zarn_pad_print_report(*s.pad, out);
  audio::print_aram_report(ctx, out);
  audio::print_audio_report(ctx, out);
  vi::print_vi_report(ctx, out);
  // Kept apart from the OS lines above so that caches follow VI, as in the registration order.
  if (s.os) os::print_cache_statistics(ctx, out);
  if (s.card) card::print_card_report(*s.card, out);
  gx::print_gx_report(ctx, out);
}

}  // namespace zarn::host
