// Watched guest addresses (ZARN_WATCH): a filter chained in front of the run loop's HLE
// dispatch callback counts how often a block starts at each watched address, then passes the
// block on. The list lives in the context's HLE state; the runtime main installs the filter
// after the registration, the host's disconnect removes it and the runtime main prints the
// counts after the run. Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"

namespace zarn::hle {

struct WatchedAddress {
  uint32_t address = 0;
  uint64_t hits = 0;
};

// Pieces separated by ",", ";" or blanks, each a hexadecimal guest address (a 0x prefix is
// allowed); every other piece is left out and named in `rejected` (blank separated).
std::vector<WatchedAddress> parse_watch_list(const char* text, std::string* rejected);

}  // namespace zarn::hle

// With a non-empty ZARN_WATCH: keeps the installed HLE dispatch callback, installs
// zarn_hle_watch_callback in its place and marks every watched address as a candidate, so the
// run loop offers blocks there to the filter. Logs "ZARN_WATCH: %u addresses watched" and the
// pieces it left out. Returns the number of watched addresses.
uint32_t zarn_hle_start_watch(CpuContext* ctx);
// When the filter is still the installed callback, puts the kept one back (the list and its
// counts stay for the report). Nothing otherwise: a callback installed after the filter wins.
void zarn_hle_stop_watch(CpuContext* ctx);
// The filter: one hit for each watched address equal to `address`, then the kept callback's
// answer (false without one).
bool zarn_hle_watch_callback(CpuContext* ctx, uint32_t address);
// " %08X=%llu" for each watched address, or " (none)".
std::string zarn_hle_watch_hits_text(const CpuContext* ctx);
// "hits:", the text above and a line end.
void zarn_hle_print_watch_hits(const CpuContext* ctx, FILE* out);
