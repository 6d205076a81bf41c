// The translated modules as the runtime sees them: a chunk is the host function for one unit
// of guest text; each module has a constant record with a pure lookup from guest PC to chunk;
// the module list holds the executable first, then the REL modules by id. The translator emits
// these as constant data; unit tests build small fake lists by hand.
#pragma once
#include <cstdint>

struct CpuContext;

namespace zarn::exec {

// Runs guest code from ctx->pc; the result carries no meaning: the run loop continues at pc.
using ChunkFn = uint32_t (*)(CpuContext* ctx);
// Pure and constant-time: the chunk that translates pc, or null. Callable from any thread.
using LookupFn = ChunkFn (*)(uint32_t pc);

// One translated range of a module and its chunks: page k covers [start + k * 16 KiB, +16 KiB)
// (a range translated as one chunk has that chunk on each page).
struct ChunkRange {
  uint32_t start, size;
  const ChunkFn* pages;
};

struct ModuleRecord {
  const char* name;  // "dol" for the executable, "<rel name>_<id>" for a REL
  uint64_t entry;    // a guest address inside the module; nobody in the runtime reads it
  LookupFn lookup;
  // The data the lookup answers from, for the run loop to look up without a call: the same
  // answers as `lookup`. Null where only the function knows (hand-built records).
  const ChunkRange* ranges = nullptr;
  uint64_t range_count = 0;
};

struct ModuleList {
  const ModuleRecord* const* modules;  // executable first
  uint64_t count;
};

// A chunk covers one 16 KiB page of guest text.
inline constexpr uint32_t kChunkPageShift = 14;

// The lookup over a module's ranges, in order (they do not overlap): pc inside one of them,
// 4-aligned, gives page (pc - start) >> 14 of its chunks, counted from the range's start.
[[gnu::always_inline]] inline ChunkFn ranges_lookup(const ChunkRange* ranges, uint64_t count, uint32_t pc) {
  if (pc & 3) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t offset = pc - ranges[i].start;
    if (offset < ranges[i].size) return ranges[i].pages[offset >> kChunkPageShift];
  }
  return nullptr;
}

// A module's chunk for pc: from its ranges where the record has them, else from its lookup.
[[gnu::always_inline]] inline ChunkFn module_lookup(const ModuleRecord* m, uint32_t pc) {
  if (m->ranges) [[likely]] return ranges_lookup(m->ranges, m->range_count, pc);
  return m->lookup(pc);
}

}  // namespace zarn::exec
