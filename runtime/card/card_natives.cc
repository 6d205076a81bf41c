// The CARD native table in registration order (each native lives in the file of its section:
// card_mount_natives.cc, card_file_natives.cc, card_status_natives.cc), the card settings, the
// files' time and the final report line.
#include "runtime/card/card_natives.h"

#include <cstdio>
#include <cstring>

#include "portable/printable_text.h"
#include "runtime/card/card_native_support.h"
#include "runtime/card/save_files.h"
#include "runtime/log/log.h"

namespace zarn::card {
namespace {

using namespace detail;

// Each row gives the name a game function is registered under, its group and the native that
// replaces it. Synchronous and asynchronous forms need separate rows because their arguments
// differ, though both may end in one shared helper. Adding a row also means adding its bridge in
// card_binding.cc and raising the count the test expects.
constexpr os::NativeEntry kNatives[] = {
    {"CARDInit", "CARD", n_init},
    {"CARDProbe", "CARD", n_probe},
    {"CARDProbeEx", "CARD", n_probe_ex},
    {"CARDMountAsync", "CARD", n_mount_async},
    {"CARDMount", "CARD", n_mount},
    {"CARDUnmount", "CARD", n_unmount},
    {"CARDCheckExAsync", "CARD", n_check_ex_async},
    {"CARDCheckAsync", "CARD", n_check_async},
    {"CARDCheckEx", "CARD", n_check_ex},
    {"CARDCheck", "CARD", n_check},
    {"__CARDFormatRegionAsync", "CARD", n_format_region_async},
    {"CARDFormatAsync", "CARD", n_format_async},
    {"CARDFormat", "CARD", n_format},
    {"CARDFreeBlocks", "CARD", n_free_blocks},
    {"CARDGetSectorSize", "CARD", n_sector_size},
    {"CARDOpen", "CARD", n_open},
    {"CARDClose", "CARD", n_close},
    {"CARDCreateAsync", "CARD", n_create_async},
    {"CARDCreate", "CARD", n_create},
    {"CARDReadAsync", "CARD", n_read_async},
    {"CARDRead", "CARD", n_read},
    {"CARDWriteAsync", "CARD", n_write_async},
    {"CARDWrite", "CARD", n_write},
    {"CARDDeleteAsync", "CARD", n_delete_async},
    {"CARDDelete", "CARD", n_delete},
    {"CARDGetStatus", "CARD", n_get_status},
    {"CARDSetStatusAsync", "CARD", n_set_status_async},
    {"CARDSetStatus", "CARD", n_set_status},
};

}  // namespace

// Changes the number alone and does not resize the image, so it has to run before
// setup_card_image, as it does in configure_card.
bool check_card_size(CardState& c, uint32_t mbit) {
  if (mbit != 4 && mbit != 8 && mbit != 16 && mbit != 32 && mbit != 64 && mbit != 128) return false;
  c.mbit = mbit;
  return true;
}

// A missing or empty value is accepted silently. The match is exact, so "Absent" is ignored with
// the message, and nothing here sets absent back to false.
void read_card_setting(CardState& c, const char* value) {
  if (!value || !*value) return;
  if (std::strcmp(value, "absent") == 0) {
    c.absent = true;
    zarn_log(LogKind::native, "WARNING: ZARN_CARD=absent: no card in slot A");
  } else {
    // The value comes from the environment and may hold control characters, so it is escaped
    // before it is printed.
    std::fprintf(stderr, "zarn: ZARN_CARD=%s ignored (only value: absent)\n", printable_text(value).c_str());
  }
}

// The time base advances once per four bus clocks. A bus clock of 162000000 gives 40500000 ticks a
// second, so 81000000 ticks are 2 seconds and one tick fewer is 1, since fractions are dropped.
uint32_t card_time(uint64_t time_base, uint32_t bus_clock) {
  // A bus-clock word of 1 to 3 would give a frequency of 0: it falls back like 0.
  const uint64_t frequency = bus_clock / 4 ? bus_clock / 4 : kTicksPerSecond;
  // The seconds are cut to 32 bits, enough for about 136 years from 2000.
  return uint32_t(time_base / frequency);
}

// The span points into the constant table, so it stays valid for the whole run.
std::span<const os::NativeEntry> card_natives() { return kNatives; }

// Gathers counters from three owners: the calls and bytes in the card state, the file operations
// in the image's statistics, and the safe-write totals, which are kept outside the card. The casts
// make the 64-bit counters match %llu on every platform.
void print_card_report(const CardState& c, FILE* out) {
  const CardStats& s = c.image.stats;
  const save::SafeWriteStats& w = save::safe_write_stats();
  using ull = unsigned long long;
  std::fprintf(out,
               "native CARD: probes %llu, mounts %llu, opens %llu, creates %u, reads %llu (%llu B), writes %llu (%llu B), "
               "status writes %u, deletes %u, formats %u; safe writes %llu (failed %llu), orphans removed %u, ignored "
               "files %u, I/O errors %u, async calls %llu; %u functions replaced, missing: %s\n",
               ull(c.probes), ull(c.mounts), ull(c.opens), unsigned(s.created), ull(c.reads), ull(c.bytes_read),
               ull(c.writes), ull(c.bytes_written), unsigned(s.status_writes), unsigned(s.deletes), unsigned(s.formats),
               ull(w.attempts), ull(w.failed), unsigned(s.orphans), unsigned(s.ignored), unsigned(s.io_errors),
               ull(c.async_calls), c.natives.replaced, c.natives.missing_text());
}

}  // namespace zarn::card
