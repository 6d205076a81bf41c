#include "host/registration.h"

#include "runtime/hle/registry.h"
#include "runtime/os/cpu_binding.h"

namespace zarn::host {

namespace {

bool g_ok = true;

void register_os(CpuContext* ctx) {
  zarn::os::setup_native_interrupts(ctx);
  if (!zarn::os::register_thread_natives(ctx)) {
    g_ok = false;
    return;
  }
  zarn::os::register_alarm_natives(ctx);
  zarn::os::register_system_natives(ctx);
  zarn::os::register_cache_natives(ctx);
}

void register_vi(CpuContext* ctx) {
  if (g_ok) zarn::os::register_vi_natives(ctx);
}

}  // namespace

void add_native_registrars() {
  // The DVD, card and graphics natives join here as their subsystems land.
  zarn_hle_add_registrar("os", register_os);
  zarn_hle_add_registrar("vi", register_vi);
}

bool native_registration_ok() { return g_ok; }

}  // namespace zarn::host
