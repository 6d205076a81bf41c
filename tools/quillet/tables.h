// Emission of the module tables: chunk declarations, page tables, PC lookups, module
// records and list, the REL info table, the hook list and the GameBuildRecord.
#pragma once
#include <string>
#include <vector>

#include "tools/quillet/analyze.h"
#include "tools/quillet/image.h"

namespace quillet {

struct ModulePlan {
  std::string record_name;  // "dol" or "<rel>_<id>"
  uint32_t entry = 0;
  uint32_t rel_id = 0;  // 0 for the executable
  // Ranges of this module, each with its chunks (one chunk, or 16 KiB pages).
  struct Range {
    uint32_t start = 0, size = 0;
    bool paged = false;
    std::vector<std::string> chunks;
  };
  std::vector<Range> ranges;
};

struct BuildInfo {
  GameConfig config;
  std::vector<uint32_t> hook_sites;  // the configuration's hooks that begin a compiled hook site
  uint64_t dol_digest = 0;
  std::vector<RelImage> rels;
};

std::string emit_tables_source(const std::vector<ModulePlan>& modules, const BuildInfo& build);

}  // namespace quillet
