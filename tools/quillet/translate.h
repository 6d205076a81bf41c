// The translation of one game as a whole: from its DOL, linked REL modules and configuration
// to the generated sources and the warnings of the build. Pure: main reads and writes files.
#pragma once
#include <string>
#include <vector>

#include "tools/quillet/image.h"
#include "tools/quillet/tables.h"

namespace quillet {

struct TranslateOptions {
  int shards = 8;        // chunks spread over this many sources, so the build knows its outputs
  bool kernels = true;   // outline loop kernels
};

struct Translation {
  std::vector<std::string> shards;  // guest_0.cc ... guest_{shards-1}.cc
  std::string tables;               // guest_tables.cc
  std::vector<std::string> warnings;
  size_t chunks = 0, modules = 0;
};

// `build` holds the configuration, the DOL's digest and the REL modules, already linked.
Translation translate(const DolImage& dol, const BuildInfo& build, const TranslateOptions& options);

}  // namespace quillet
