// What recognition, the replacement registry and REL linking keep for one guest machine: the
// catalog the scans match against, the recognized copies, the build's hook list, the candidate
// bitmap the context points at, the ZARN_FORCE_ARG items, the ZARN_WATCH list, the small-data
// base, the state of the build's REL modules and the drive's hook that names a disc file by
// the RAM it was read into. One object per machine,
// owned by whoever built the machine and reached through ctx->subsystems.hle; a context
// without one finds nothing by name and keeps no registry bookkeeping. Game thread only.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/boot/file_table.h"
#include "runtime/boot/game_build.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/hle/signature.h"
#include "runtime/hle/watch.h"

inline constexpr uint32_t kRecognitionCapacity = 4096;

struct RecognizedCopy {
  uint16_t catalog_index;
  uint32_t address;
};

namespace zarn::hle {

struct ForceArgItem {
  uint32_t entry, return_address, kind, reg;
  int32_t offset;
  uint32_t op, value, limit, applied;
};

// Where a REL module of the build's table stands (rel_link.cc).
struct RelLinkState {
  bool linked = false;
  uint32_t buffer = 0;  // the game's buffer
};
inline constexpr uint32_t kRelTableCapacity = 64;

// The disc file the drive last read into guest `address`, or null when it knows none. The
// drive lives in a library above this one, so it hands its answer in through this hook.
using DiscFileReadIntoFn = const zarn::boot::FstFile* (*)(const CpuContext* ctx, uint32_t address);

struct Hle {
  Hle();  // matches against the generated SDK catalog

  // Recognition (recognition.cc).
  const CatalogEntry* catalog;
  uint32_t catalog_count;
  std::unordered_map<std::string, uint32_t> index;  // first catalog entry of each name
  std::vector<RecognizedCopy> copies;               // in the order found, at most 4096
  std::unordered_set<uint64_t> recorded;            // (catalog index, address) already in `copies`
  std::vector<uint32_t> copies_per_entry;
  bool trace = false;  // --hle-trace

  // Registry (registry.cc).
  const uint32_t* hooks = nullptr;  // the build's hook list, ascending
  uint32_t hook_count = 0;
  std::vector<uint8_t> candidates;  // the bitmap ctx->hle_candidates points at
  char gx_missing[1024] = "";
  uint32_t gx_replaced = 0;
  std::vector<ForceArgItem> force;

  // ZARN_WATCH (watch.cc): the watched addresses and the dispatch callback the filter passes to.
  std::vector<WatchedAddress> watch;
  HleDispatchFn watch_next = nullptr;

  // The game's small-data base (finders.cc).
  uint32_t sda_base = 0;

  // REL linking at fixed addresses (rel_link.cc): the build's REL info table.
  const zarn::os::RelInfo* rel_entries = nullptr;
  uint32_t rel_count = 0;
  RelLinkState rel_state[kRelTableCapacity];
  // Set by the DVD registration; null on a machine without a drive. Names the disc file of
  // bytes that are no module.
  DiscFileReadIntoFn disc_file_read_into = nullptr;
};

// The context's HLE state, or null when the machine was built without one.
inline Hle* hle_of(const CpuContext* ctx) { return ctx ? ctx->subsystems.hle : nullptr; }

}  // namespace zarn::hle
