// Block discovery for one chunk: which addresses start blocks, what each block costs,
// the chunk's return sites, the loops handed to outlined kernels and the inline loops that
// keep their registers in host locals.
// Pure functions of the decoded text and the module-wide entry points.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/quillet/decode.h"
#include "tools/quillet/image.h"
#include "tools/quillet/jump_tables.h"

namespace quillet {

struct Block {
  uint32_t start = 0, end = 0;  // [start, end)
  int cost = 0;
};

struct Kernel {
  uint32_t head = 0, branch = 0, exit = 0;  // head .. branch inclusive is the loop
  int cost = 0;                             // cost of the block at the head
};

// A loop kept inline whose blocks [head, end) share their host locals: the registers are
// read when it is entered and written back when it is left, not on every pass. It holds no
// call and no return, so a pass never leaves the chunk.
struct CachedLoop {
  uint32_t head = 0, end = 0;
  bool holds(uint32_t a) const { return a - head < end - head; }
};

struct ChunkPlan {
  std::string name;  // host function name (func_XXXXXXXX)
  uint32_t start = 0, size = 0;
  std::vector<Insn> insns;  // one per word of [start, start + size)
  std::vector<Block> blocks;
  std::set<uint32_t> block_starts, return_sites, hooks;
  std::vector<Kernel> kernels;
  std::vector<CachedLoop> loops;  // disjoint
  // bctr address -> the targets of its jump table, where the chunk may continue without the run
  // loop: each is a block of this chunk and none a function entry, hook site or HLE candidate.
  std::map<uint32_t, std::vector<uint32_t>> jumps;

  const Kernel* kernel_at(uint32_t head) const {
    for (const Kernel& k : kernels) if (k.head == head) return &k;
    return nullptr;
  }
  const CachedLoop* loop_at(uint32_t a) const {
    for (const CachedLoop& l : loops) if (l.holds(a)) return &l;
    return nullptr;
  }

  bool contains(uint32_t a) const { return a - start < size && (a & 3) == 0; }
  const Insn& at(uint32_t a) const { return insns[(a - start) / 4]; }
};

// Addresses of a text range that must start a block whatever chunk holds them: direct
// branch and call targets, return sites, fall-throughs of conditional branches, the
// instruction after every unconditional transfer, plus `extra` (entry, hooks, prologs).
std::set<uint32_t> module_block_starts(const TextRange& text, const std::set<uint32_t>& extra);

// Function entries found by every means the translator has, in any of `texts`: `known` (the
// entry point, the REL routines, the hook addresses), call targets, the first word after zero
// padding, and code addresses that data words or lis/addi pairs hold (the words of jump tables
// excepted). Each starts a block, so a function reached only through a pointer charges its
// first block like any other.
std::set<uint32_t> find_function_entries(const std::vector<const TextRange*>& texts,
                                         const std::vector<const TextRange*>& data,
                                         const std::vector<JumpTable>& tables, const std::set<uint32_t>& known);

// Where the runtime's SDK recognition may install a native, by its candidate rule: a word
// that follows a blr (unless it is 0) and the target of a bl.
std::set<uint32_t> find_hle_candidates(const std::vector<const TextRange*>& texts);

// What indirect branches may do inside a chunk: the jump tables found, and the addresses a
// transfer must reach through the run loop (function entries, hook sites, HLE candidates),
// where the runtime may have put a native.
struct IndirectTargets {
  std::vector<JumpTable> tables;
  std::set<uint32_t> run_loop_only;
};

// Splits `text` into chunks of `page` bytes (0: one chunk) and plans each.
std::vector<ChunkPlan> plan_chunks(const TextRange& text, uint32_t page, const std::set<uint32_t>& starts,
                                   const std::vector<uint32_t>& hooks, bool kernels,
                                   const IndirectTargets& indirect = {});

// True for instructions a loop kernel body may hold.
bool kernel_safe(const Insn& in);

}  // namespace quillet
