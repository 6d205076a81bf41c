#include <string>

#include "host/registration.h"
#include "runtime/dvd/drive.h"
#include "runtime/hle/hle_state.h"
#include "runtime/log/log.h"
#include "runtime/os/registration.h"

namespace zarn::host {

bool register_native_subsystems(CpuContext* ctx, const char* disc_root) {
  const auto steps = native_registration_steps();
  std::string names = "native:";
  for (const RegistrationStep& step : steps) {
    if (step.listed) names += std::string(" ") + step.listed;
  }
  zarn_log(LogKind::native, "subsystems: %s; emulated: none", names.c_str());
  for (const RegistrationStep& step : steps) {
    if (!step.run(ctx, disc_root ? disc_root : "")) return false;
  }
  return true;
}

void print_native_reports(const CpuContext* ctx, FILE* out) {
  if (ctx->subsystems.os) os::print_os_statistics(ctx, out);
  if (ctx->subsystems.dvd) dvd::print_dvd_report(*ctx->subsystems.dvd, out);
  if (const hle::Hle* h = hle::hle_of(ctx); h && !h->watch.empty()) zarn_hle_print_watch_hits(ctx, out);
}

}  // namespace zarn::host
