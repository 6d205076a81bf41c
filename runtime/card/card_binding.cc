/*
 * Looks up three game functions by name and keeps their addresses in the shared card state, then
 * walks the table of CARD natives and asks the registry to put each one in place of the game's
 * function of that name. Names that have a companion pass it along as an anchor; the rest pass
 * none. One log line at the end gives the number replaced and the names not found.
 */
#include "runtime/card/card_binding.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/card/card_natives.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/cpu_binding.h"

namespace zarn::card {
namespace {

// Rows whose function the game may hold twice: the companion tells the copies apart.
const char* companion(const char* name) {
  static const std::pair<const char*, const char*> kCompanions[] = {
      {"CARDMount", "CARDMountAsync"},   {"CARDFormat", "__CARDFormatRegionAsync"},
      {"CARDCreate", "CARDCreateAsync"}, {"CARDRead", "CARDReadAsync"},
      {"CARDWrite", "CARDWriteAsync"},   {"CARDDelete", "CARDDeleteAsync"},
      {"CARDSetStatus", "CARDSetStatusAsync"},
  };
  for (const auto& [row, anchor] : kCompanions) {
    if (std::strcmp(row, name) == 0) return anchor;
  }
  return nullptr;
}

// Gives 0 unless the name has exactly one match: with two, the address alone would not say which
// copy was meant.
uint32_t unique(const char* name) {
  uint32_t count = 0;
  const uint32_t address = zarn_hle_find(name, &count);
  return count == 1 ? address : 0;
}

}  // namespace

void register_card_natives(CpuContext* ctx) {
  CardState& c = card_state();
  read_card_setting(std::getenv("ZARN_CARD"));
  c.font_encode = unique("OSGetFontEncode");
  c.dsp_init = unique("DSPInit");
  c.init_alarm = unique("OSInitAlarm");
  char missing[1024] = {};
  uint32_t replaced = 0;
  const auto table = card_natives();
  for (size_t i = 0; i < table.size(); ++i) {
    const char* anchor = companion(table[i].name);
    const ::NativeFn fn = os::bridge_native(table[i].fn, table[i].name);
    // A null bridge result skips the registry call, so such a row is not counted.
    if (fn && zarn_hle_replace(ctx, table[i].name, "CARD", fn, anchor ? &anchor : nullptr, anchor ? 1 : 0, nullptr,
                               missing, sizeof missing)) {
      ++replaced;
    }
  }
  zarn_log(LogKind::native, "native CARD: %u functions replaced, missing: %s", replaced, missing[0] ? missing : "none");
}

}  // namespace zarn::card
