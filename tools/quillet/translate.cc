/*
 * Turns a game's code into generated source text, looking at the whole program before planning any
 * chunk. Jump tables are found first, then function entries with their help, because both can be
 * referred to from another module. add_range then plans the chunks of one text range, deals their
 * source out to the shards, and gathers the module plan and the hook sites. The tables source is
 * emitted last, from the finished plans and the narrowed hook list.
 */
#include "tools/quillet/translate.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "tools/quillet/analyze.h"
#include "tools/quillet/emit.h"
#include "tools/quillet/jump_tables.h"

namespace quillet {

Translation translate(const DolImage& dol, const BuildInfo& in, const TranslateOptions& options) {
  Translation out;
  // At least one shard, since the shard count is a divisor below.
  out.shards.assign(static_cast<size_t>(std::max(options.shards, 1)), "");
  BuildInfo build = in;

  // What the code of every module can refer to: all text and data, for jump tables and for
  // functions reached through pointers.
  std::vector<const TextRange*> texts, data;
  // These pointers refer into dol and build.rels, so neither may have its ranges moved or resized
  // while they are in use.
  for (const TextRange& t : dol.text) texts.push_back(&t);
  for (const TextRange& d : dol.data) data.push_back(&d);
  for (const RelImage& r : build.rels) {
    texts.push_back(&r.text);
    for (const TextRange& d : r.data) data.push_back(&d);
  }
  GuestWords words;
  words.ranges = texts;
  words.ranges.insert(words.ranges.end(), data.begin(), data.end());
  IndirectTargets indirect;
  for (const TextRange* t : texts) {
    std::vector<JumpTable> found = find_jump_tables(*t, words);
    indirect.tables.insert(indirect.tables.end(), found.begin(), found.end());
  }
  std::set<uint32_t> known(build.config.hooks.begin(), build.config.hooks.end());
  known.insert(dol.entry);
  for (const RelImage& r : build.rels) known.insert(r.entries.begin(), r.entries.end());
  std::set<uint32_t> entries = find_function_entries(texts, data, indirect.tables, known);
  // The known addresses are merged back in, so they count as entries whatever the search returned.
  entries.insert(known.begin(), known.end());
  indirect.run_loop_only = entries;
  // The candidates join only this set, not entries, so they do not reach module_block_starts.
  for (uint32_t a : find_hle_candidates(texts)) indirect.run_loop_only.insert(a);

  std::vector<ModulePlan> modules;
  std::set<uint32_t> hook_sites;
  auto add_range = [&](ModulePlan& m, const TextRange& text, bool paged) {
    std::set<uint32_t> starts = module_block_starts(text, entries);
    auto plans = plan_chunks(text, paged ? 0x4000 : 0, starts, build.config.hooks, options.kernels, indirect);
    ModulePlan::Range r{text.start, text.size(), paged, {}};
    for (const ChunkPlan& p : plans) {
      r.chunks.push_back(p.name);
      for (uint32_t h : p.hooks) {
        // A hook becomes a site only where a block starts.
        if (p.block_starts.count(h)) hook_sites.insert(h);
      }
      // Chunks are dealt in turn: with 8 shards, the ninth chunk goes back to shard 0. The same
      // counter gives the total.
      out.shards[out.chunks++ % out.shards.size()] += emit_chunk_source(p) + "\n";
    }
    m.ranges.push_back(std::move(r));
  };
  {
    ModulePlan m;
    m.record_name = "dol";
    m.entry = dol.entry;
    // With several text ranges the first is left unpaged and the rest are paged; a lone range is
    // paged.
    for (size_t i = 0; i < dol.text.size(); ++i) add_range(m, dol.text[i], i > 0 || dol.text.size() == 1);
    modules.push_back(std::move(m));
  }
  for (const RelImage& rel : build.rels) {
    ModulePlan m;
    m.record_name = rel.name + "_" + std::to_string(rel.id);
    m.rel_id = rel.id;
    m.entry = rel.prolog ? rel.prolog : rel.text.start;
    // A text of exactly 0x4000 bytes still stays unpaged.
    add_range(m, rel.text, rel.text.size() > 0x4000);
    modules.push_back(std::move(m));
  }

  // The hook list names only the hook sites that exist: an address the registry finds there
  // is sure to be reached from translated code.
  for (uint32_t h : build.config.hooks) {
    if (hook_sites.count(h)) continue;
    char text[160];
    std::snprintf(text, sizeof text, "hook address %08X lies in no translated text: it gets no hook site and is left out "
                  "of the hook list", h);
    out.warnings.push_back(text);
  }
  // This replacement must come before emit_tables_source, which reads build. The set has made the
  // list sorted and free of duplicates.
  build.hook_sites.assign(hook_sites.begin(), hook_sites.end());
  out.modules = modules.size();
  out.tables = emit_tables_source(modules, build);
  return out;
}

}  // namespace quillet
