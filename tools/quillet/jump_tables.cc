#include "tools/quillet/jump_tables.h"

#include <optional>

#include "tools/quillet/decode.h"

namespace quillet {

bool GuestWords::read(uint32_t address, uint32_t* word) const {
  if (address % 4 != 0) return false;
  for (const TextRange* r : ranges) {
    if (r->holds(address)) {
      *word = r->at(address);
      return true;
    }
  }
  return false;
}

namespace {

constexpr size_t kWindow = 64;            // instructions searched back from a use for its definition
constexpr uint32_t kMaxEntries = 1024;    // larger bounds are taken for misreads
constexpr uint32_t kVolatileGprs = 0x00001FF9u;  // r0 and r3-r12: a call may change them
constexpr uint32_t kCtr = 9;

bool unconditional(const Insn& in) {
  return in.op == Op::kB || in.op == Op::kSc || in.op == Op::kRfi ||
         ((in.op == Op::kBc || in.op == Op::kBclr || in.op == Op::kBcctr) && bo_always(in.bo()));
}
bool call(const Insn& in) { return is_branch(in.op) && in.lk(); }

// May the instruction change CR field f (conservatively: every record form counts for cr0)?
bool writes_cr_field(const Insn& in, uint32_t f) {
  switch (in.op) {
    case Op::kCmp: case Op::kCmpl: case Op::kCmpi: case Op::kCmpli: case Op::kFcmpu: case Op::kFcmpo:
    case Op::kPsCmpu0: case Op::kPsCmpo0: case Op::kPsCmpu1: case Op::kPsCmpo1: case Op::kMcrf:
    case Op::kMcrxr: case Op::kMcrfs:
      return in.crfd() == f;
    case Op::kMtcrf: case Op::kCrand: case Op::kCrandc: case Op::kCreqv: case Op::kCrnand: case Op::kCrnor:
    case Op::kCror: case Op::kCrorc: case Op::kCrxor: case Op::kUnknown: case Op::kStwcx:
      return true;
    case Op::kAddicRc: case Op::kAndi: case Op::kAndis:
      return f == 0;
    default: {
      const uint32_t primary = in.word >> 26;
      return f == 0 && in.rc() && (primary == 31 || primary == 20 || primary == 21 || primary == 23 || primary >= 59);
    }
  }
}

// Backward reading of the straight path into an instruction.
class Path {
 public:
  explicit Path(const std::vector<Insn>& insns) : insns_(insns) {}

  // The last writer of GPR r before `at`, or none when an unconditional transfer, a call that
  // may change r or the window comes first.
  std::optional<size_t> writer(size_t at, uint32_t r) const {
    for (size_t i = at; i-- > low(at);) {
      const Insn& in = insns_[i];
      if (call(in)) {
        if ((kVolatileGprs >> r) & 1) return std::nullopt;
        continue;
      }
      if (unconditional(in)) return std::nullopt;
      if ((gpr_writes(in) >> r) & 1) return i;
    }
    return std::nullopt;
  }

  // The value of r before `at` when straight code builds it from constants (li, lis, addi,
  // ori, oris).
  std::optional<uint32_t> constant(size_t at, uint32_t r, int depth = 0) const {
    auto i = writer(at, r);
    if (!i || depth > 4) return std::nullopt;
    const Insn& in = insns_[*i];
    switch (in.op) {
      case Op::kAddi: case Op::kAddis: {
        uint32_t imm = static_cast<uint32_t>(in.simm()) << (in.op == Op::kAddis ? 16 : 0);
        if (in.ra() == 0) return imm;
        auto base = constant(*i, in.ra(), depth + 1);
        return base ? std::optional(*base + imm) : std::nullopt;
      }
      case Op::kOri: case Op::kOris: {
        auto base = constant(*i, in.rd(), depth + 1);
        return base ? std::optional(*base | (in.uimm() << (in.op == Op::kOris ? 16 : 0))) : std::nullopt;
      }
      default:
        return std::nullopt;
    }
  }

  // Number of table entries when r before `at` is an index times 4 whose index a compare and
  // branch before it bound: slwi r, rI, 2 after cmplwi crF, rI, N-1; bgt crF (or N; bge).
  std::optional<uint32_t> bounded_entries(size_t at, uint32_t r) const {
    auto s = writer(at, r);
    if (!s) return std::nullopt;
    const Insn& sl = insns_[*s];
    if (sl.op != Op::kRlwinm || sl.rb() != 2 || sl.rc_reg() != 0 || sl.me() != 29) return std::nullopt;
    const uint32_t index = sl.rd();
    for (size_t b = *s; b-- > low(*s);) {
      const Insn& br = insns_[b];
      if (unconditional(br) || call(br)) return std::nullopt;
      if (br.op != Op::kBc) continue;
      const bool gt = br.bo() == 12 && br.bi() % 4 == 1, ge = br.bo() == 4 && br.bi() % 4 == 0;
      if (!gt && !ge) return std::nullopt;
      const uint32_t field = br.bi() / 4;
      for (size_t c = b; c-- > low(b);) {
        const Insn& cmp = insns_[c];
        if (unconditional(cmp) || call(cmp)) return std::nullopt;
        if (!writes_cr_field(cmp, field)) continue;
        if (cmp.op != Op::kCmpli || cmp.ra() != index) return std::nullopt;
        // The index may not change between the compare and the shift.
        auto w = writer(*s, index);
        if (w && *w > c) return std::nullopt;
        uint32_t n = cmp.uimm() + (gt ? 1 : 0);
        if (n == 0 || n > kMaxEntries) return std::nullopt;
        return n;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  // The register moved into CTR before the bctr at `at`.
  std::optional<std::pair<size_t, uint32_t>> ctr_source(size_t at) const {
    for (size_t i = at; i-- > low(at);) {
      const Insn& in = insns_[i];
      if (unconditional(in) || call(in)) return std::nullopt;
      if (in.op == Op::kBc && bo_decrements(in.bo())) return std::nullopt;
      if (in.op == Op::kMtspr && in.spr() == kCtr) return std::pair(i, in.rd());
    }
    return std::nullopt;
  }

  const Insn& operator[](size_t i) const { return insns_[i]; }

 private:
  static size_t low(size_t at) { return at > kWindow ? at - kWindow : 0; }
  const std::vector<Insn>& insns_;
};

struct TableLoad {
  uint32_t table = 0, entries = 0;
};

// lwzx at `at`: which operand is the table base (a constant) and which the bounded index.
std::optional<TableLoad> table_load(const Path& path, size_t at) {
  const Insn& ld = path[at];
  if (ld.op != Op::kLwzx || ld.ra() == 0) return std::nullopt;
  for (auto [base, index] : {std::pair(ld.ra(), ld.rb()), std::pair(ld.rb(), ld.ra())}) {
    auto table = path.constant(at, base);
    auto n = table ? path.bounded_entries(at, index) : std::nullopt;
    if (n) return TableLoad{*table, *n};
  }
  return std::nullopt;
}

std::optional<JumpTable> table_at(const Path& path, size_t bctr, uint32_t addr, const GuestWords& words) {
  auto source = path.ctr_source(bctr);
  if (!source) return std::nullopt;
  auto def = path.writer(source->first, source->second);
  if (!def) return std::nullopt;
  std::optional<TableLoad> load;
  std::optional<uint32_t> relative_to;  // entries are offsets from this address
  const Insn& d = path[*def];
  if (d.op == Op::kLwzx) {
    load = table_load(path, *def);
  } else if (d.op == Op::kAdd && !d.oe() && !d.rc()) {
    for (auto [loaded, base] : {std::pair(d.ra(), d.rb()), std::pair(d.rb(), d.ra())}) {
      auto l = path.writer(*def, loaded);
      relative_to = path.constant(*def, base);
      if (l && relative_to && (load = table_load(path, *l))) break;
    }
  }
  if (!load) return std::nullopt;
  JumpTable t;
  t.branch = addr;
  t.table = load->table;
  for (uint32_t k = 0; k < load->entries; ++k) {
    uint32_t w = 0;
    if (!words.read(load->table + 4 * k, &w)) return std::nullopt;
    uint32_t target = relative_to ? *relative_to + w : w;
    if (target % 4 != 0) return std::nullopt;
    t.targets.push_back(target);
  }
  return t;
}

std::vector<Insn> decode_all(const TextRange& text) {
  std::vector<Insn> insns;
  insns.reserve(text.words.size());
  for (size_t i = 0; i < text.words.size(); ++i) insns.push_back(decode(text.words[i], text.start + 4 * static_cast<uint32_t>(i)));
  return insns;
}

}  // namespace

std::vector<JumpTable> find_jump_tables(const TextRange& text, const GuestWords& words) {
  const std::vector<Insn> insns = decode_all(text);
  Path path(insns);
  std::vector<JumpTable> out;
  for (size_t i = 0; i < insns.size(); ++i) {
    const Insn& in = insns[i];
    if (in.op != Op::kBcctr || in.lk() || !bo_always(in.bo())) continue;
    if (auto t = table_at(path, i, in.addr, words)) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<uint32_t> built_addresses(const TextRange& text) {
  const std::vector<Insn> insns = decode_all(text);
  Path path(insns);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < insns.size(); ++i) {
    const Insn& in = insns[i];
    const bool low_half = (in.op == Op::kAddi && in.ra() != 0) || in.op == Op::kOri;
    if (!low_half) continue;
    const uint32_t dest = in.op == Op::kAddi ? in.rd() : in.ra();
    if (auto v = path.constant(i + 1, dest)) out.push_back(*v);
  }
  return out;
}

}  // namespace quillet
