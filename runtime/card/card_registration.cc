// Registration of the CARD natives.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/card/card_natives.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"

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
  // An exact match on the left column only: "CARDMount" gives "CARDMountAsync", while
  // "CARDMountAsync" itself is no left-hand name and falls through to null.
  for (const auto& [row, anchor] : kCompanions) {
    if (std::strcmp(row, name) == 0) return anchor;
  }
  return nullptr;
}

}  // namespace

// An unusable save folder is reported at the end but undoes nothing: the natives replaced by then
// stay in place.
void register_card_natives(CpuContext* ctx) {
  CardState& c = card_of(ctx);
  read_card_setting(c, std::getenv("ZARN_CARD"));
  c.font_encode = zarn_hle_find_unique(ctx, "OSGetFontEncode", nullptr);
  c.dsp_init = zarn_hle_find_unique(ctx, "DSPInit", nullptr);
  c.init_alarm = zarn_hle_find_unique(ctx, "OSInitAlarm", nullptr);
  // Zeroed, so it reads as an empty string if no call writes to it; each row below passes this
  // same buffer.
  char missing[1024] = {};
  uint32_t replaced = 0;
  const auto table = card_natives();
  for (size_t i = 0; i < table.size(); ++i) {
    const char* anchor = companion(table[i].name);
    // A row that is not replaced does not stop the loop, it is just not counted. The companion
    // goes in as a list of one, or as null with a count of 0 for a name that has none.
    if (zarn_hle_replace(ctx, table[i].name, "CARD", table[i].fn, anchor ? &anchor : nullptr, anchor ? 1 : 0,
                         nullptr, missing, sizeof missing)) {
      ++replaced;
    }
  }
  c.natives = os::NativeGroup{true, replaced, missing};
  zarn_log(LogKind::native, "native CARD: %u functions replaced, missing: %s", replaced, c.natives.missing_text());

  // Said at once, in plain words: otherwise the player finds out only when the saves are gone.
  std::string why;
  // An override that is not empty wins over save_folder().
  if (!save_folder_usable(c.folder_override.empty() ? save_folder() : c.folder_override, &why)) {
    std::fprintf(stderr,
                 "zarn: your saves cannot be kept: %s. The game runs, but nothing it saves will be there next time; "
                 "set ZARN_USER_DIR to a folder you can write.\n",
                 why.c_str());
    zarn_log(LogKind::platform, "WARNING: saves cannot be kept: %s", why.c_str());
  }
}

}  // namespace zarn::card
