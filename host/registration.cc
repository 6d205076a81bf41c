#include "host/registration.h"

#include <string>

#include "runtime/card/card_binding.h"
#include "runtime/dvd/dvd_binding.h"
#include "runtime/hle/registry.h"
#include "runtime/os/cpu_binding.h"

namespace zarn::host {

namespace {

bool g_ok = true;
std::string g_disc_root;

// Interrupts, threads and scheduler, alarms and the OS system functions; nothing else can
// work when the scheduler's variables are missing.
void register_os(CpuContext* ctx) {
  zarn::os::setup_native_interrupts(ctx);
  if (!zarn::os::register_thread_natives(ctx)) {
    g_ok = false;
    return;
  }
  zarn::os::register_alarm_natives(ctx);
  zarn::os::register_system_natives(ctx);
}

void register_dvd(CpuContext* ctx) {
  if (g_ok) zarn::dvd::register_dvd_natives(ctx, g_disc_root.c_str());
}
void register_vi(CpuContext* ctx) {
  if (g_ok) zarn::os::register_vi_natives(ctx);
}
void register_cache(CpuContext* ctx) {
  if (g_ok) zarn::os::register_cache_natives(ctx);
}
void register_card(CpuContext* ctx) {
  if (g_ok) zarn::card::register_card_natives(ctx);
}

}  // namespace

void add_native_registrars(const char* disc_root) {
  g_disc_root = disc_root ? disc_root : "";
  // The fixed order; PAD, ARAM, audio and GX join in their places as they land.
  zarn_hle_add_registrar(nullptr, register_os);
  zarn_hle_add_registrar("dvd", register_dvd);
  zarn_hle_add_registrar("vi", register_vi);
  zarn_hle_add_registrar("cache", register_cache);
  zarn_hle_add_registrar("card", register_card);
}

bool native_registration_ok() { return g_ok; }

}  // namespace zarn::host
