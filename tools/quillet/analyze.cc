/*
 * Turns the words of a text range into chunk plans for the translator. module_block_starts() scans
 * the whole range first, because a branch in one chunk can start a block in another, and
 * plan_chunks() then cuts the range into pages and fills in one plan each. Within a plan the order
 * matters: blocks come before kernels, kernels before cached loops, and jump tables are checked
 * against the finished block starts. The two address searches give sets that a caller can pass in
 * as extra starts or as targets kept to the run loop.
 */
#include "tools/quillet/analyze.h"

#include <algorithm>
#include <cstdio>

#include "runtime/ppc/instruction.h"

namespace quillet {

std::set<uint32_t> module_block_starts(const TextRange& text, const std::set<uint32_t>& extra) {
  std::set<uint32_t> starts;
  const uint32_t end = text.start + text.size();
  auto add = [&](uint32_t a) {
    // An address below the start wraps to a large number, so one comparison checks both ends.
    // Targets outside the text or not on a word boundary are dropped.
    if (a - text.start < text.size() && (a & 3) == 0) starts.insert(a);
  };
  add(text.start);
  for (uint32_t a : extra) add(a);
  for (size_t i = 0; i < text.words.size(); ++i) {
    uint32_t addr = text.start + static_cast<uint32_t>(i * 4);
    Insn in = decode(text.words[i], addr);
    if (!is_branch(in.op)) continue;
    bool conditional = in.op != Op::kB && !bo_always(in.bo());
    if (in.op == Op::kB || in.op == Op::kBc) add(in.branch_target());
    if (conditional || in.lk() || in.op == Op::kB || bo_always(in.bo())) {
      // Whatever follows a branch starts a block, except past the end of the text. A bl +8 at
      // 0x80004000 thus adds 0x80004008 as its target and 0x80004004 as its return site.
      if (addr + 4 < end) add(addr + 4);
    }
  }
  return starts;
}

// Goes by the properties of the opcode, then narrows them: forms that record overflow are out, and
// moves to or from special registers pass only for XER, LR and CTR (1, 8 and 9).
bool kernel_safe(const Insn& in) {
  const uint8_t p = op_properties(in.op);
  if (!(p & kLoop) || (in.oe() && (p & kOe))) return false;
  if (in.op == Op::kMfspr || in.op == Op::kMtspr) return in.spr() == 1 || in.spr() == 8 || in.spr() == 9;
  return true;
}

namespace {

// Passes of a loop whose CTR the code just before it loads with a constant (li rN, n; mtctr
// rN), or 0 when that is not plain from the few instructions before the head.
uint32_t known_passes(const ChunkPlan& p, uint32_t head) {
  int reg = -1;
  // Walks back at most eight instructions and never past the chunk's start. For li r9,4; mtctr r9;
  // head, the first step finds r9 and the second returns 4.
  for (uint32_t a = head; a != p.start && head - a < 32;) {
    a -= 4;
    const Insn& in = p.at(a);
    // Past a branch, the code before the head is no longer known to be what ran. lmw loads a run
    // of registers, which the check of rd below would not see.
    if (is_branch(in.op) || in.op == Op::kLmw) return 0;
    if (reg < 0) {
      if (in.op == Op::kMtspr && in.spr() == 9) reg = static_cast<int>(in.rd());
      continue;
    }
    if (in.op == Op::kAddi && in.ra() == 0 && in.rd() == static_cast<uint32_t>(reg)) {
      return in.simm() > 0 ? static_cast<uint32_t>(in.simm()) : 0;
    }
    // Another instruction naming the register ends the search, even if it only reads it; ra counts
    // too because some forms write their result there.
    if (in.rd() == static_cast<uint32_t>(reg) || in.ra() == static_cast<uint32_t>(reg)) return 0;
  }
  return 0;
}

void find_kernels(ChunkPlan* p) {
  for (const Insn& br : p->insns) {
    if (br.op != Op::kBc || br.lk() || bo_always(br.bo())) continue;
    uint32_t head = br.branch_target();
    // The loop must lie in this chunk and run backward, and a hook at its head keeps it inline.
    if (!p->contains(head) || head >= br.addr || p->hooks.count(head)) continue;
    // Body: straight code from the head to the closing branch, at most one inner block start.
    int inner_starts = 0;
    bool ok = true;
    for (uint32_t a = head; a < br.addr && ok; a += 4) {
      if (a != head && p->block_starts.count(a)) ++inner_starts;
      if (!kernel_safe(p->at(a))) ok = false;
      if (p->hooks.count(a)) ok = false;
    }
    if (!ok || inner_starts > 1) continue;
    // A loop of a few passes costs more to call than to run inline (where it keeps its
    // registers in locals all the same).
    constexpr uint32_t kFewPasses = 16;
    // Only a loop that counts CTR down has a count to look for. Other loops, and counts not found,
    // give 0 and are still outlined; 4 passes stay inline and 40 do not.
    uint32_t passes = bo_decrements(br.bo()) ? known_passes(*p, head) : 0;
    if (passes != 0 && passes <= kFewPasses) continue;
    // The closing branch may not start a block of its own unless it is the test block.
    Kernel k{head, br.addr, br.addr + 4, 0};
    for (const Block& b : p->blocks) {
      if (b.start == head) k.cost = b.cost;
    }
    p->kernels.push_back(k);
  }
  // A head carries one kernel: keep the first loop closing at it.
  std::sort(p->kernels.begin(), p->kernels.end(), [](const Kernel& a, const Kernel& b) {
    return a.head != b.head ? a.head < b.head : a.branch < b.branch;
  });
  // unique() keeps the first of each run of equal heads, so the sort above must put the nearest
  // closing branch first.
  p->kernels.erase(std::unique(p->kernels.begin(), p->kernels.end(),
                               [](const Kernel& a, const Kernel& b) { return a.head == b.head; }),
                   p->kernels.end());
}

// Innermost loops closed by a conditional backward branch, up to kMaxLoop instructions, with
// no call, return or computed branch inside: their passes stay in the chunk.
void find_cached_loops(ChunkPlan* p) {
  constexpr uint32_t kMaxLoop = 64;
  std::vector<CachedLoop> found;
  for (const Insn& br : p->insns) {
    if (br.op != Op::kBc || br.lk() || bo_always(br.bo())) continue;
    uint32_t head = br.branch_target();
    // The head may be the branch itself. The distance leaves out the closing branch, so 63 words
    // back makes a loop of 64 instructions, the longest allowed.
    if (!p->contains(head) || head > br.addr || (br.addr - head) / 4 >= kMaxLoop) continue;
    // The loop has to end where a block ends, since its locals are shared by whole blocks.
    if (!p->block_starts.count(br.addr + 4) && p->contains(br.addr + 4)) continue;
    bool ok = true;
    for (uint32_t a = head; a <= br.addr && ok; a += 4) {
      const Insn& in = p->at(a);
      if (p->hooks.count(a)) ok = false;
      if (is_branch(in.op) && (in.lk() || in.op == Op::kBclr || in.op == Op::kBcctr)) ok = false;
      // Loops already handed to a kernel are left alone, which works only if find_kernels() ran
      // first.
      if (p->kernel_at(a)) ok = false;
    }
    if (ok) found.push_back({head, br.addr + 4});
  }
  // Shortest first, so an inner loop is taken before the one around it. With loops of 8 and 16
  // bytes nested, the outer one then overlaps and is dropped.
  std::sort(found.begin(), found.end(),
            [](const CachedLoop& a, const CachedLoop& b) { return a.end - a.head < b.end - b.head; });
  for (const CachedLoop& l : found) {
    bool overlaps = false;
    for (const CachedLoop& o : p->loops) overlaps |= l.head < o.end && o.head < l.end;
    if (!overlaps) p->loops.push_back(l);
  }
  std::sort(p->loops.begin(), p->loops.end(), [](const CachedLoop& a, const CachedLoop& b) { return a.head < b.head; });
}

}  // namespace

std::set<uint32_t> find_function_entries(const std::vector<const TextRange*>& texts,
                                         const std::vector<const TextRange*>& data,
                                         const std::vector<JumpTable>& tables, const std::set<uint32_t>& known) {
  std::set<uint32_t> out;
  auto code = [&](uint32_t a) {
    for (const TextRange* t : texts) {
      // A zero word counts as padding, so a pointer to one is no entry.
      if (t->holds(a) && a % 4 == 0) return t->at(a) != 0;
    }
    return false;
  };
  auto add = [&](uint32_t a) {
    if (code(a)) out.insert(a);
  };
  for (uint32_t a : known) add(a);
  for (const TextRange* t : texts) {
    for (size_t i = 0; i < t->words.size(); ++i) {
      const Insn in = decode(t->words[i], t->start + static_cast<uint32_t>(i * 4));
      if ((in.op == Op::kB || in.op == Op::kBc) && in.lk()) add(in.branch_target());
      // The first word of a text has nothing before it and is not taken by this rule; it needs one
      // of the others.
      if (i > 0 && t->words[i - 1] == 0 && t->words[i] != 0) add(in.addr);
    }
    for (uint32_t a : built_addresses(*t)) add(a);
  }
  // Jump table words point at cases inside functions, so they must not be read as function
  // pointers below.
  std::set<uint32_t> table_words;
  for (const JumpTable& jt : tables) {
    for (uint32_t a = jt.table; a != jt.end(); a += 4) table_words.insert(a);
  }
  for (const TextRange* d : data) {
    for (size_t i = 0; i < d->words.size(); ++i) {
      // Each remaining data word is tried as a pointer, and add() drops those that do not hit
      // code. A number that happens to equal a code address is taken as well.
      if (!table_words.count(d->start + static_cast<uint32_t>(i * 4))) add(d->words[i]);
    }
  }
  return out;
}

// Applies the candidate rule as it stands, without the filters of find_function_entries(): a bl
// target is kept even if it lies outside the given texts.
std::set<uint32_t> find_hle_candidates(const std::vector<const TextRange*>& texts) {
  std::set<uint32_t> out;
  for (const TextRange* t : texts) {
    for (size_t i = 0; i < t->words.size(); ++i) {
      const uint32_t w = t->words[i], a = t->start + static_cast<uint32_t>(i * 4);
      if (i > 0 && t->words[i - 1] == zarn::ppc::kBlr && w != 0) out.insert(a);
      const Insn in = decode(w, a);
      if (in.op == Op::kB && in.lk() && !in.aa()) out.insert(in.branch_target());
    }
  }
  return out;
}

namespace {

// The table's targets when it may continue inside the chunk: every one a block of the chunk,
// none reached only through the run loop.
std::vector<uint32_t> in_chunk_targets(const ChunkPlan& p, const JumpTable& t, const IndirectTargets& indirect) {
  // The set sorts the targets and drops repeats, as several cases may share one address.
  std::set<uint32_t> targets(t.targets.begin(), t.targets.end());
  for (uint32_t a : targets) {
    // One unsuitable target rules out the whole table. The empty result means the jump has to go
    // through the run loop.
    if (!p.contains(a) || !p.block_starts.count(a) || p.hooks.count(a) || indirect.run_loop_only.count(a)) return {};
  }
  return {targets.begin(), targets.end()};
}

}  // namespace

std::vector<ChunkPlan> plan_chunks(const TextRange& text, uint32_t page, const std::set<uint32_t>& starts,
                                   const std::vector<uint32_t>& hooks, bool kernels, const IndirectTargets& indirect) {
  std::vector<ChunkPlan> out;
  uint32_t total = text.size();
  if (page == 0) page = total;
  // The page size must be a multiple of 4, or the chunk starts would fall inside instructions. The
  // last chunk takes what is left: 0x4008 bytes in pages of 0x4000 give a second chunk of 8.
  for (uint32_t off = 0; off < total; off += page) {
    ChunkPlan p;
    p.start = text.start + off;
    p.size = std::min(page, total - off);
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", p.start);
    p.name = name;
    for (uint32_t i = 0; i < p.size / 4; ++i) p.insns.push_back(decode(text.words[off / 4 + i], p.start + i * 4));
    for (uint32_t h : hooks) {
      if (p.contains(h)) p.hooks.insert(h);
    }
    // The chunk's start always begins a block, even where the page boundary cuts through straight
    // code.
    p.block_starts.insert(p.start);
    for (auto it = starts.lower_bound(p.start); it != starts.end() && *it < p.start + p.size; ++it) {
      p.block_starts.insert(*it);
    }
    for (auto it = p.block_starts.begin(); it != p.block_starts.end(); ++it) {
      Block b;
      b.start = *it;
      auto next = std::next(it);
      // Each block runs to the next start or the chunk's end, so the blocks cover the chunk
      // without gaps.
      b.end = next == p.block_starts.end() ? p.start + p.size : *next;
      for (uint32_t a = b.start; a < b.end; a += 4) b.cost += p.at(a).cost;
      p.blocks.push_back(b);
    }
    for (const Insn& in : p.insns) {
      bool call = is_branch(in.op) && in.lk();
      // A call in the last word returns into the next chunk, so it adds no return site here.
      if (call && p.contains(in.addr + 4)) p.return_sites.insert(in.addr + 4);
    }
    if (kernels) find_kernels(&p);
    find_cached_loops(&p);
    for (const JumpTable& t : indirect.tables) {
      if (!p.contains(t.branch)) continue;
      std::vector<uint32_t> targets = in_chunk_targets(p, t, indirect);
      // A table that does not qualify leaves no entry for its branch in jumps.
      if (!targets.empty()) p.jumps[t.branch] = std::move(targets);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace quillet
