#include "runtime/dvd/dvd_binding.h"

#include <array>
#include <cstring>
#include <utility>

#include "runtime/cpu/native_bridge.h"
#include "runtime/dvd/drive.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/cpu_binding.h"

namespace zarn::dvd {
namespace {


// One bridge per table row: the native runs on the Os machine mirrored from the context.
template <size_t I>
bool trampoline(CpuContext* ctx, uint32_t address) {
  zarn_native_enter(ctx);
  os::Os& os = os::bound_os(ctx);
  os::sync_in(ctx, os.m);
  const bool handled = dvd_natives()[I].fn(os, address);
  os::sync_out(ctx, os.m);
  return handled;
}

template <size_t... I>
constexpr auto make_trampolines(std::index_sequence<I...>) {
  return std::array<::NativeFn, sizeof...(I)>{&trampoline<I>...};
}
constexpr size_t kRows = 24;
constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kRows>{});

}  // namespace

void register_dvd_natives(CpuContext* ctx, const char* disc_root) {
  DriveState& d = drive();
  setup_drive(d, disc_root);
  uint32_t count = 0;
  const uint32_t fs_init = zarn_hle_find("__DVDFSInit", &count);
  d.fs_init = count == 1 ? fs_init : 0;
  const auto table = dvd_natives();
  for (size_t i = 0; i < table.size() && i < kRows; ++i) {
    if (zarn_hle_replace_in_library(ctx, table[i].name, table[i].library, kTrampolines[i])) {
      ++d.stats.replaced;
    } else if (d.stats.missing.size() + std::strlen(table[i].name) + 1 < 512) {
      if (!d.stats.missing.empty()) d.stats.missing += " ";
      d.stats.missing += table[i].name;
    }
  }
  zarn_log(LogKind::native, "native DVD: %u functions replaced, missing: %s; image %s, rate %u B/s", d.stats.replaced,
           d.stats.missing.empty() ? "none" : d.stats.missing.c_str(),
           d.image_fd >= 0 ? d.image_path.c_str() : "(none)", d.rate);
}

}  // namespace zarn::dvd
