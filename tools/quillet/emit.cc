#include "tools/quillet/emit.h"

#include <algorithm>
#include <bitset>
#include <string>
#include <vector>

#include "tools/quillet/emitter.h"

namespace quillet {

using namespace emitter;

namespace {

// ---------------------------------------------------------------------------------------
// Chunk assembly

std::string loads(const std::bitset<kSlots>& set) {
  std::string s;
  for (int i = 0; i < kSlots; ++i) if (set[i]) s += slot_load(i) + " ";
  return s;
}
std::string stores(const std::bitset<kSlots>& set) {
  std::string s;
  for (int i = 0; i < kSlots; ++i) if (set[i]) s += slot_store(i) + " ";
  return s;
}
std::string replace_marks(const std::string& text, const std::string& with) {
  std::string r;
  r.reserve(text.size() + 64);
  for (char c : text) {
    if (c == kStoreMark[0]) r += with;
    else r += c;
  }
  return r;
}

// The lowest budget at which a backward transfer, a return and a kernel pass go on in the
// chunk; below it they leave it to the run loop.
constexpr int kLowestBudget = -255;
std::string budget_spent(const char* budget = "s->budget") {
  return std::string(budget) + " < " + std::to_string(kLowestBudget);
}

// The condition of a conditional branch ("true" when BO tests nothing), after the CTR
// decrement it emits when `decrement` (BO asks for one and the branch is not through CTR).
std::string branch_condition(Emitter& e, uint32_t bo, uint32_t bi, bool decrement) {
  std::vector<std::string> parts;
  if (decrement) {
    e.line(e.ctrw() + " -= 1u;");
    parts.push_back((bo & 2) ? e.ctr() + " == 0u" : e.ctr() + " != 0u");
  }
  if (!(bo & 0x10)) parts.push_back(fmt("((%s >> %u) & 1u) == %u", e.cr().c_str(), 31 - bi, (bo >> 3) & 1));
  return parts.empty() ? "true" : parts.size() == 1 ? parts[0] : parts[0] + " && " + parts[1];
}

// The branch at the end of a block: condition, LR/CTR updates and the transfer. Inside a
// cached loop the locals stay live on the paths that stay in the loop, and are written back
// only on the paths that leave it.
void emit_branch(Emitter& e, const ChunkPlan& plan, const Insn& in, bool has_ret) {
  const uint32_t bo = in.bo(), bi = in.bi();
  const std::string next = hex(in.addr + 4);
  const CachedLoop* loop = plan.loop_at(in.addr);
  const std::string leave = loop ? kStoreMark : "";
  e.out += "  {\n";
  const std::string cond =
      in.op == Op::kB ? "true" : branch_condition(e, bo, bi, bo_decrements(bo) && in.op != Op::kBcctr);
  std::string target;
  if (in.op == Op::kBclr) {
    e.line("uint32_t target = " + e.lr() + " & ~3u;");
  } else if (in.op == Op::kBcctr) {
    e.line("uint32_t target = " + e.ctr() + " & ~3u;");
  }
  if (in.lk()) e.line(e.lrw() + " = " + next + ";");
  if (!loop) e.store_mark();
  e.line("if (" + cond + ") {");
  if (in.op == Op::kB || in.op == Op::kBc) {
    uint32_t t = in.branch_target();
    if (loop && loop->holds(t)) {
      if (t <= in.addr) {
        e.line(fmt("  if (%s) { %s s->pc = %s; return 0; }", budget_spent().c_str(), kStoreMark, hex(t).c_str()));
      }
      e.line("  goto R_" + h8(t) + ";");
    } else if (plan.contains(t)) {
      if (t <= in.addr) {
        e.line(fmt("  %sif (%s) { s->pc = %s; return 0; }", leave.c_str(), budget_spent().c_str(), hex(t).c_str()));
      } else if (loop) {
        e.line("  " + leave);
      }
      e.line("  goto B_" + h8(t) + ";");
    } else {
      e.line(fmt("  %ss->pc = %s; return 0;", leave.c_str(), hex(t).c_str()));
    }
  } else if (in.op == Op::kBclr) {
    e.line("  s->pc = target;");
    if (has_ret) e.line("  if (" + budget_spent() + ") return 0;\n    goto RET;");
    else e.line("  return 0;");
  } else if (auto jump = plan.jumps.find(in.addr); jump != plan.jumps.end()) {
    // A jump table whose targets all lie in this chunk: after the budget test of a backward
    // branch, a target of the table continues at its block, any other value leaves.
    const std::vector<uint32_t>& targets = jump->second;
    const uint32_t low = targets.front(), count = (targets.back() - low) / 4 + 1;
    std::string table;
    for (uint32_t a = low, k = 0; k < count; a += 4, ++k) {
      table += std::binary_search(targets.begin(), targets.end(), a) ? " &&B_" + h8(a) + "," : " &&NOT_A_JUMP_TARGET,";
    }
    e.line("  s->pc = target;");
    e.line("  if (" + budget_spent() + ") return 0;");
    e.line("  static const void* const kTargets[] = {" + table + " };");
    e.line("  if (const uint32_t k = (target - " + hex(low) + ") >> 2; k < " + std::to_string(count) + "u) goto *kTargets[k];");
    e.line("  return 0;");
  } else {
    e.line("  s->pc = target; return 0;");
  }
  e.line("}");
  if (loop && !loop->holds(in.addr + 4)) e.store_mark();
  e.out += "  }\n";
}

// The FP instructions of a block whose availability test an earlier FP instruction of the
// block covers: MSR changes inside a block only through mtmsr (the exits leave it).
std::vector<bool> fp_covered(const ChunkPlan& plan, const Block& blk) {
  std::vector<bool> covered((blk.end - blk.start) / 4);
  bool tested = false;
  for (uint32_t a = blk.start; a < blk.end; a += 4) {
    const Op op = plan.at(a).op;
    if (is_fp(op)) {
      covered[(a - blk.start) / 4] = tested;
      tested = true;
    } else if (op == Op::kMtmsr) {
      tested = false;
    }
  }
  return covered;
}

std::string emit_kernel(const ChunkPlan& plan, const Kernel& k) {
  Emitter e;
  for (uint32_t a = k.head; a < k.branch; a += 4) e.insn(plan.at(a));
  const Insn& br = plan.at(k.branch);
  const std::string cond = branch_condition(e, br.bo(), br.bi(), bo_decrements(br.bo()));
  std::string st = stores(e.written);
  std::string body = replace_marks(e.out, st);
  std::string o;
  o += "extern \"C\" [[gnu::noinline]] uint32_t loop_" + h8(k.head) + "(CpuContext* ctx) {\n";
  o += "  PpcState* const s = q_state(ctx);\n  QMem qm = q_mem(s);\n";
  for (int i = 0; i < kSlots; ++i) {
    if (e.used[i]) o += std::string(slot_is_double(i) ? "  double " : "  uint32_t ") + slot_local(i) + " = " + slot_ctx(i) + ";\n";
  }
  o += "  int64_t b = s->budget;\n  for (;;) {\n    b -= " + std::to_string(k.cost) + ";\n";
  o += body;
  o += "  if (!(" + cond + ")) { " + st + "s->budget = b; s->pc = " + hex(k.exit) + "; return 0; }\n";
  o += "  if (" + budget_spent("b") + ") { " + st + "s->budget = b; s->pc = " + hex(k.head) + "; return 0; }\n";
  o += "  }\n}\n\n";
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The chunk function

namespace {

// One block's statements, before the registers it caches are known.
struct BlockCode {
  Emitter e;
  bool ends_in_branch = false;
  std::vector<bool> covered;  // per instruction: an earlier FP test of the block covers it
};

std::vector<BlockCode> emit_blocks(const ChunkPlan& plan, bool has_ret) {
  std::vector<BlockCode> code(plan.blocks.size());
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    const Block& blk = plan.blocks[i];
    Emitter& e = code[i].e;
    code[i].covered = fp_covered(plan, blk);
    for (uint32_t a = blk.start; a < blk.end; a += 4) {
      const Insn& in = plan.at(a);
      e.out += "I_" + h8(a) + ":;\n";
      e.fp_tested = code[i].covered[(a - blk.start) / 4];
      if (is_branch(in.op)) {
        emit_branch(e, plan, in, has_ret);
        code[i].ends_in_branch = a + 4 == blk.end;
      } else {
        e.insn(in);
      }
    }
  }
  return code;
}

// What a block (or the cached loop that holds it) reads on entry and writes back on leaving.
struct Cache {
  std::bitset<kSlots> used, written;
  bool uses_qm = false, stores_qm = false;
};

Cache cache_of(const ChunkPlan& plan, const std::vector<BlockCode>& code, size_t i) {
  Cache c;
  const CachedLoop* loop = plan.loop_at(plan.blocks[i].start);
  size_t lo = i, hi = i + 1;
  while (loop && lo > 0 && loop->holds(plan.blocks[lo - 1].start)) --lo;
  while (loop && hi < plan.blocks.size() && loop->holds(plan.blocks[hi].start)) ++hi;
  for (size_t j = lo; j < hi; ++j) {
    const Emitter& e = code[j].e;
    c.used |= e.used;
    c.written |= e.written;
    c.uses_qm |= e.uses_qm;
    c.stores_qm |= e.stores_qm;
  }
  return c;
}

// The pieces of the chunk function's text, in the order they are gathered.
struct ChunkText {
  std::string kernels, body, stubs;
  std::bitset<kSlots> all;  // every slot a block caches
};

// Entries inside the block skip the tests before them. At a covered FP instruction the entry
// tests. At other instructions before a covered one, an entry without FP goes through a copy
// of the instructions up to it that ends in its test (T_).
void emit_entry_stubs(const ChunkPlan& plan, const Block& blk, const std::vector<bool>& covered, const std::string& ld,
                      const std::string& st, std::string& stubs) {
  std::string checked;
  for (uint32_t a = blk.start + 4; a < blk.end; a += 4) {
    const size_t k = (a - blk.start) / 4;
    if (covered[k]) {
      stubs += "E_" + h8(a) + ": if (!(s->msr & 0x2000u)) " + fp_unavailable_exit("", a) + " " + ld + "goto I_" +
               h8(a) + ";\n";
      continue;
    }
    uint32_t f = a;
    while (f < blk.end && !is_fp(plan.at(f).op)) f += 4;
    if (f == blk.end || !covered[(f - blk.start) / 4] || is_fp(plan.at(a).op)) {
      stubs += "E_" + h8(a) + ": " + ld + "goto I_" + h8(a) + ";\n";
      continue;
    }
    stubs += "E_" + h8(a) + ": " + ld + "if (!(msr & 0x2000u)) goto T_" + h8(a) + "; goto I_" + h8(a) + ";\n";
    Emitter t;
    t.insn(plan.at(a));
    checked += "T_" + h8(a) + ":;\n" + replace_marks(t.out, st);
    if (a + 4 == f) {
      stubs += checked + "  " + fp_unavailable_exit(st + " ", f) + "\n";
      checked.clear();
    }
  }
}

// Block i's text: its entry (budget charge, hook test, kernel call, cached registers), its
// statements with the write-backs in place, its fall-through, and its entry stubs.
void emit_block(const ChunkPlan& plan, const std::vector<BlockCode>& code, size_t i, ChunkText& text) {
  const Block& blk = plan.blocks[i];
  const Emitter& e = code[i].e;
  const bool ends_in_branch = code[i].ends_in_branch;
  const CachedLoop* loop = plan.loop_at(blk.start);
  const Cache c = cache_of(plan, code, i);
  // What the memory paths test is read with the registers on entering the block, or the
  // cached loop (where nothing but the loop's own lwarx / stwcx. changes it).
  std::string st = stores(c.written), ld = loads(c.used) + (!c.uses_qm ? "" : c.stores_qm ? "qm = q_mem(s); " : "qm = q_mem_loads(s); ");
  text.all |= c.used;
  std::string& body = text.body;
  if (loop) {
    // Entered from outside through B_ (registers read), from inside the loop at R_.
    text.stubs += "B_" + h8(blk.start) + ": " + ld + "goto R_" + h8(blk.start) + ";\n";
    body += "R_" + h8(blk.start) + ":\n";
    body += "  s->budget -= " + std::to_string(blk.cost) + ";\n";
  } else {
    body += "B_" + h8(blk.start) + ":\n";
    if (plan.hooks.count(blk.start)) {
      std::string h = hex(blk.start);
      body += "  s->pc = " + h + ";\n  if (s->host_call && zarn_cpu_host_call(ctx, " + h + ")) return 0;\n  s->pc = " + h + ";\n";
    }
    if (const Kernel* k = plan.kernel_at(blk.start)) {
      text.kernels += emit_kernel(plan, *k);
      body += "  loop_" + h8(k->head) + "(ctx);\n";
      if (plan.contains(k->exit)) {
        body += "  if (s->pc != " + hex(k->exit) + ") return 0;\n  goto B_" + h8(k->exit) + ";\n";
      } else {
        body += "  return 0;\n";
      }
    } else {
      body += "  s->budget -= " + std::to_string(blk.cost) + ";\n";
    }
    body += "  " + ld + "\n";
  }
  body += replace_marks(e.out, st);
  const bool stays = loop && loop->holds(blk.end);
  if (!ends_in_branch) {
    if (!stays) body += "  " + st + "\n";
    if (blk.end == plan.start + plan.size) body += "  s->pc = " + hex(blk.end) + "; return 0;\n";
  } else if (blk.end == plan.start + plan.size) {
    // A conditional branch that ends the chunk falls through into the next chunk (its
    // registers were stored before the test).
    body += "  s->pc = " + hex(blk.end) + "; return 0;\n";
  }
  // Falling into a cached loop from outside goes through its entry, which reads the registers.
  if (!stays && plan.contains(blk.end) && plan.loop_at(blk.end)) body += "  goto B_" + h8(blk.end) + ";\n";
  emit_entry_stubs(plan, blk, code[i].covered, ld, st, text.stubs);
}

// The file's head, the chunk function's locals and the entry switch on the PC.
std::string chunk_prologue(const ChunkPlan& plan, const ChunkText& text) {
  std::string o;
  o += "// Generated by quillet: guest text " + hex(plan.start) + ", " + std::to_string(plan.size) + " bytes.\n";
  o += "#include \"runtime/cpu/translated_code.h\"\n\n";
  o += "#pragma GCC diagnostic ignored \"-Wunused-label\"\n";
  o += "#pragma GCC diagnostic ignored \"-Wunused-variable\"\n";
  o += "#pragma GCC diagnostic ignored \"-Wmaybe-uninitialized\"\n\n";
  o += text.kernels;
  o += "extern \"C\" uint32_t " + plan.name + "(CpuContext* ctx) {\n";
  o += "  PpcState* const s = q_state(ctx);\n  QMem qm;\n";
  std::string decl, fdecl;
  for (int i = 0; i < kSlots; ++i) {
    std::string& d = slot_is_double(i) ? fdecl : decl;
    if (text.all[i]) d += (d.empty() ? "" : ", ") + slot_local(i);
  }
  if (!decl.empty()) o += "  uint32_t " + decl + ";\n";
  if (text.all[kFpscr]) fdecl += (fdecl.empty() ? "" : ", ") + std::string("fpv");
  if (!fdecl.empty()) o += "  double " + fdecl + ";\n";
  // One range test covers both ways to miss: rotating the offset right by 2 moves its two
  // low bits to the top, so an unaligned pc lands far beyond the last case.
  o += "  switch (std::rotr(s->pc - " + hex(plan.start) + ", 2)) {\n";
  for (uint32_t a = plan.start; a < plan.start + plan.size; a += 4) {
    o += "    case " + std::to_string((a - plan.start) / 4) + ": goto " + (plan.block_starts.count(a) ? "B_" : "E_") +
         h8(a) + ";\n";
  }
  o += "    default: return 0;\n  }\n";
  return o;
}

// Return-site dispatch through a table of label addresses: one bounds test and one indirect
// jump per return, whatever the number of return sites.
std::string return_site_dispatch(const ChunkPlan& plan) {
  std::string o = "RET: {\n  static const void* const kReturnSites[] = {";
  for (uint32_t a = plan.start; a < plan.start + plan.size; a += 4) {
    if ((a - plan.start) % 32 == 0) o += "\n   ";
    o += plan.return_sites.count(a) ? " &&B_" + h8(a) + "," : " &&NOT_A_RETURN_SITE,";
  }
  o += "\n  };\n  const uint32_t ret = std::rotr(s->pc - " + hex(plan.start) + ", 2);\n";
  o += "  if (ret < " + hex(plan.size / 4) + ") goto *kReturnSites[ret];\n}\n";
  o += "NOT_A_RETURN_SITE:\n  return 0;\n";
  return o;
}

}  // namespace

std::string emit_chunk_source(const ChunkPlan& plan) {
  const bool has_ret = !plan.return_sites.empty();
  const std::vector<BlockCode> code = emit_blocks(plan, has_ret);
  ChunkText text;
  for (size_t i = 0; i < plan.blocks.size(); ++i) emit_block(plan, code, i, text);
  std::string o = chunk_prologue(plan, text);
  o += text.body;
  o += "  return 0;\n";
  if (has_ret) o += return_site_dispatch(plan);
  if (!plan.jumps.empty()) o += "NOT_A_JUMP_TARGET:\n  return 0;\n";
  o += text.stubs;
  o += "}\n";
  return o;
}

}  // namespace quillet
