/*
 * Sets up the drive and swaps the DVD functions found in the game for natives, each first wrapped
 * by os::bridge_native. Successes and misses are tallied in the drive's stats, which the closing
 * log line reports.
 */
#include "runtime/dvd/dvd_binding.h"

#include <cstring>

#include "runtime/dvd/drive.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/cpu_binding.h"

namespace zarn::dvd {

void register_dvd_natives(CpuContext* ctx, const char* disc_root) {
  DriveState& d = drive();
  setup_drive(d, disc_root);
  uint32_t count = 0;
  const uint32_t fs_init = zarn_hle_find("__DVDFSInit", &count);
  // Only a single match is trusted as the function's address: a count of 2 is ambiguous and gives
  // 0, just as a count of 0 does.
  d.fs_init = count == 1 ? fs_init : 0;
  const auto table = dvd_natives();
  for (size_t i = 0; i < table.size(); ++i) {
    const ::NativeFn fn = os::bridge_native(table[i].fn, table[i].name);
    if (fn && zarn_hle_replace_in_library(ctx, table[i].name, table[i].library, fn)) {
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
