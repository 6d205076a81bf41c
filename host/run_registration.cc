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

// The libraries that natives replace, in the order the description names them; nothing of the
// console is emulated at the register level.
constexpr const char* kNativeLibraries[] = {"dvd", "pad", "vi", "cache", "card", "gx", "ar", "dsp", "ai"};

}  // namespace

const char* describe_subsystems(char* buffer, size_t size) {
  if (size == 0) return buffer;
  size_t at = 0;
  const auto append = [&](const char* text) {
    if (at >= size) return;
    const int n = std::snprintf(buffer + at, size - at, "%s", text);
    if (n > 0) at += size_t(n);
  };
  buffer[0] = 0;
  append("native:");
  for (const char* name : kNativeLibraries) {
    append(" ");
    append(name);
  }
  append("; emulated: none");
  return buffer;
}

bool register_native_subsystems(CpuContext* ctx, const char* disc_root) {
  char description[kSubsystemDescriptionSize];
  zarn_log(LogKind::native, "subsystems: %s", describe_subsystems(description, sizeof description));
  for (const RegistrationStep& step : native_registration_steps()) {
    if (!step.run(ctx, disc_root ? disc_root : "")) return false;
  }
  return true;
}

void print_native_reports(const CpuContext* ctx, FILE* out) {
  char description[kSubsystemDescriptionSize];
  std::fprintf(out, "subsystems: %s\n", describe_subsystems(description, sizeof description));
  const Subsystems& s = ctx->subsystems;
  if (s.os) {
    os::print_interrupt_statistics(ctx, out);
    os::print_thread_statistics(ctx, out);
    os::print_alarm_statistics(ctx, out);
    os::print_system_statistics(ctx, out);
  }
  if (s.dvd) dvd::print_dvd_report(*s.dvd, out);
  if (s.pad) pad::zarn_pad_print_report(*s.pad, out);
  audio::print_aram_report(ctx, out);
  audio::print_audio_report(ctx, out);
  vi::print_vi_report(ctx, out);
  if (s.os) os::print_cache_statistics(ctx, out);
  if (s.card) card::print_card_report(*s.card, out);
  gx::print_gx_report(ctx, out);
}

}  // namespace zarn::host
