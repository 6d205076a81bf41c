#include "tools/quillet/emit.h"

#include <bitset>
#include <cstdarg>
#include <cstdio>

namespace quillet {
namespace {

// Context slots a block keeps in host locals: the GPRs, CR, XER, LR, CTR, FPSCR and both
// elements of the FPRs.
// MSR is read only: the FP availability tests read a copy, which mtmsr keeps current.
constexpr int kCr = 32, kXer = 33, kLr = 34, kCtr = 35, kFpscr = 36, kPs0 = 37, kPs1 = kPs0 + 32,
              kMsr = kPs1 + 32, kSlots = kMsr + 1;
const char* const kStoreMark = "\x01";

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08Xu", v);
  return b;
}
std::string h8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

uint32_t rot_mask(uint32_t mb, uint32_t me) {
  uint32_t a = 0xFFFFFFFFu >> mb, b = me == 31 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (me + 1));
  return mb <= me ? (a & b) : (a | b);
}

bool inline_spr(uint32_t spr) {
  return spr == 1 || spr == 8 || spr == 9 || spr == 26 || spr == 27 || (spr >= 912 && spr <= 920);
}

std::string spr_field(uint32_t spr) {
  switch (spr) {
    case 1: return "xer";
    case 8: return "lr";
    case 9: return "ctr";
    case 26: return "s->srr0";
    case 27: return "s->srr1";
    case 920: return "s->hid2";
    default: return fmt("s->gqr[%u]", spr - 912);
  }
}

// A slot's host local and its context field.
struct SlotNames {
  std::string local, field;
};
SlotNames slot_names(int n) {
  if (n < 32) return {fmt("r%d", n), fmt("s->gpr[%d]", n)};
  if (n == kMsr) return {"msr", "s->msr"};
  if (n >= kPs1) return {fmt("p%d", n - kPs1), fmt("s->ps1[%d]", n - kPs1)};
  if (n >= kPs0) return {fmt("f%d", n - kPs0), fmt("s->ps0[%d]", n - kPs0)};
  const char* name = n == kCr ? "cr" : n == kXer ? "xer" : n == kLr ? "lr" : n == kCtr ? "ctr" : "fpscr";
  return {name, std::string("s->") + name};
}
std::string slot_ctx(int n) { return slot_names(n).field; }
std::string slot_local(int n) { return slot_names(n).local; }
bool slot_is_double(int n) { return n >= kPs0 && n < kMsr; }

// Emits the statements of instructions, tracking which context slots the code touches.
class Emitter {
 public:
  std::bitset<kSlots> used, written;
  std::string out;
  bool kernel = false;  // inside a loop kernel: no exits in the middle

  std::string R(uint32_t n) { used.set(n); return fmt("r%u", n); }
  std::string W(uint32_t n) { used.set(n); written.set(n); return fmt("r%u", n); }
  std::string RA0(uint32_t n) { return n == 0 ? std::string("0u") : R(n); }
  std::string cr() { used.set(kCr); return "cr"; }
  std::string crw() { used.set(kCr); written.set(kCr); return "cr"; }
  std::string xer() { used.set(kXer); return "xer"; }
  std::string xerw() { used.set(kXer); written.set(kXer); return "xer"; }
  std::string lr() { used.set(kLr); return "lr"; }
  std::string lrw() { used.set(kLr); written.set(kLr); return "lr"; }
  std::string ctr() { used.set(kCtr); return "ctr"; }
  std::string ctrw() { used.set(kCtr); written.set(kCtr); return "ctr"; }
  std::string fs() { used.set(kFpscr); return "fpscr"; }
  std::string msr() { used.set(kMsr); return "msr"; }
  std::string fsw() { used.set(kFpscr); written.set(kFpscr); return "fpscr"; }
  std::string F(uint32_t n) { used.set(kPs0 + n); return fmt("f%u", n); }
  std::string FW(uint32_t n) { used.set(kPs0 + n); written.set(kPs0 + n); return fmt("f%u", n); }
  std::string P(uint32_t n) { used.set(kPs1 + n); return fmt("p%u", n); }
  std::string PW(uint32_t n) { used.set(kPs1 + n); written.set(kPs1 + n); return fmt("p%u", n); }
  bool uses_qm = false, stores_qm = false;  // the code uses the inline memory paths (`qm`), for stores
  void line(const std::string& s) {
    if (s.find("qm, ") != std::string::npos) {
      uses_qm = true;
      for (const char* st : {"q_st", "q_dcbz(", "q_stwcx(", "q_psq_st("}) stores_qm |= s.find(st) != std::string::npos;
    }
    out += "  " + s + "\n";
  }
  void store_mark() { out += kStoreMark; out += "\n"; }
  // Leaves the chunk after writing the cached slots back.
  void exit_line(const std::string& before) {
    out += "  { ";
    out += kStoreMark;
    out += " " + before + " return 0; }\n";
  }

  void record(const std::string& v) {
    line(fmt("%s = (%s & 0x0FFFFFFFu) | (q_cmp_s(%s, 0, %s) << 28);", crw().c_str(), cr().c_str(), v.c_str(),
             xer().c_str()));
  }
  void set_ca(const std::string& cond) {
    line(fmt("%s = (%s & ~0x20000000u) | ((%s) ? 0x20000000u : 0u);", xerw().c_str(), xer().c_str(), cond.c_str()));
  }
  void set_ov(const std::string& cond) {
    line(fmt("if (%s) %s |= 0xC0000000u; else %s &= ~0x40000000u;", cond.c_str(), xerw().c_str(), xer().c_str()));
  }
  void cr_field(uint32_t f, const std::string& v4) {
    uint32_t sh = 28 - 4 * f;
    line(fmt("%s = (%s & ~(0xFu << %u)) | ((%s) << %u);", crw().c_str(), cr().c_str(), sh, v4.c_str(), sh));
  }
  // Set while emitting an FP instruction that directly follows another in its block: that
  // one's test covers it (no FP instruction changes MSR), and an entry into the block at it
  // tests in the entry stub.
  bool fp_tested = false;
  void fp_check(const Insn& in) {
    if (fp_tested) return;
    line(fmt("if (!(%s & 0x2000u)) { %s s->pc = %s; zarn_cpu_fp_unavailable(ctx, %s); return 0; }", msr().c_str(), kStoreMark,
             hex(in.addr).c_str(), hex(in.addr).c_str()));
  }
  void fp_record(const Insn& in) {
    if (in.rc()) line(fmt("%s = (%s & ~0x0F000000u) | ((%s >> 4) & 0x0F000000u);", crw().c_str(), cr().c_str(), fs().c_str()));
  }
  void unknown(const Insn& in) {
    exit_line(fmt("s->pc = %s; ppc_unknown_instruction(ctx, %s, %s);", hex(in.addr).c_str(), hex(in.word).c_str(),
                  hex(in.addr).c_str()));
  }
  std::string pc() { return hex(cur_); }
  // Runs a support function on the context: the block's cached slots go back first, the
  // slots it may change are read again after it.
  void ctx_call(const std::string& call, std::initializer_list<int> changed) {
    std::string reload;
    for (int n : changed) {
      used.set(n);
      reload += " " + slot_local(n) + " = " + slot_ctx(n) + ";";
    }
    out += "  { ";
    out += kStoreMark;
    out += " " + call + reload + " }\n";
  }
  // The fast form `form` or, when it declines, the full support function `call`.
  void fast_or_call(const std::string& form, const std::string& call, std::initializer_list<int> changed) {
    line("if (!(" + form + ")) [[unlikely]]");
    ctx_call(call, changed);
  }

  void insn(const Insn& in);

 private:
  uint32_t cur_ = 0;
  void arith(const Insn& in);
  void logic(const Insn& in);
  void memory(const Insn& in);
  void fp(const Insn& in);
  void ps(const Insn& in);
};

// Effective address of D-form (displacement) or X-form (indexed) accesses.
std::string ea_d(Emitter& e, const Insn& in) {
  if (in.ra() == 0) return hex(static_cast<uint32_t>(in.simm()));
  return fmt("(%s + %s)", e.R(in.ra()).c_str(), hex(static_cast<uint32_t>(in.simm())).c_str());
}
std::string ea_x(Emitter& e, const Insn& in) {
  if (in.ra() == 0) return e.R(in.rb());
  return fmt("(%s + %s)", e.R(in.ra()).c_str(), e.R(in.rb()).c_str());
}

void Emitter::arith(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  std::string ra = R(a), rb = R(b);
  auto tmp = [&](const std::string& expr) { line("uint32_t t = " + expr + ";"); };
  bool oe = in.oe();
  switch (in.op) {
    case Op::kAdd:
      tmp(ra + " + " + rb);
      if (oe) set_ov(fmt("((%s ^ t) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str()));
      break;
    case Op::kAddc:
      tmp(ra + " + " + rb);
      set_ca("t < " + ra);
      if (oe) set_ov(fmt("((%s ^ t) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str()));
      break;
    case Op::kAdde: case Op::kAddze: case Op::kAddme: case Op::kSubfe: case Op::kSubfze: case Op::kSubfme: {
      bool sub = in.op == Op::kSubfe || in.op == Op::kSubfze || in.op == Op::kSubfme;
      std::string x = sub ? "(~" + ra + ")" : ra;
      std::string y = (in.op == Op::kAdde || in.op == Op::kSubfe) ? rb
                      : (in.op == Op::kAddze || in.op == Op::kSubfze) ? std::string("0u") : std::string("0xFFFFFFFFu");
      line(fmt("uint64_t w = (uint64_t)(uint32_t)%s + (uint64_t)%s + ((%s >> 29) & 1u);", x.c_str(), y.c_str(),
               xer().c_str()));
      line("uint32_t t = (uint32_t)w;");
      if (oe) {
        line(fmt("int64_t sw = (int64_t)(int32_t)(uint32_t)%s + (int64_t)(int32_t)(uint32_t)%s + ((%s >> 29) & 1u);",
                 x.c_str(), y.c_str(), xer().c_str()));
      }
      set_ca("(w >> 32) != 0");
      if (oe) set_ov("sw != (int64_t)(int32_t)t");
      break;
    }
    case Op::kSubf:
      tmp(rb + " - " + ra);
      if (oe) set_ov(fmt("((%s ^ %s) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str(), rb.c_str()));
      break;
    case Op::kSubfc:
      tmp(rb + " - " + ra);
      set_ca(ra + " <= " + rb);
      if (oe) set_ov(fmt("((%s ^ %s) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str(), rb.c_str()));
      break;
    case Op::kNeg:
      tmp("0u - " + ra);
      if (oe) set_ov(ra + " == 0x80000000u");
      break;
    case Op::kMullw:
      line(fmt("int64_t p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s;", ra.c_str(), rb.c_str()));
      tmp("(uint32_t)p");
      if (oe) set_ov("p != (int64_t)(int32_t)t");
      break;
    case Op::kMulhw:
      tmp(fmt("(uint32_t)(((int64_t)(int32_t)%s * (int64_t)(int32_t)%s) >> 32)", ra.c_str(), rb.c_str()));
      break;
    case Op::kMulhwu:
      tmp(fmt("(uint32_t)(((uint64_t)%s * (uint64_t)%s) >> 32)", ra.c_str(), rb.c_str()));
      break;
    case Op::kDivw:
      line(fmt("bool bad = %s == 0 || (%s == 0x80000000u && %s == 0xFFFFFFFFu);", rb.c_str(), ra.c_str(), rb.c_str()));
      tmp(fmt("bad ? (uint32_t)((int32_t)%s >> 31) : (uint32_t)((int32_t)%s / (int32_t)%s)", ra.c_str(), ra.c_str(),
              rb.c_str()));
      if (oe) set_ov("bad");
      break;
    case Op::kDivwu:
      tmp(fmt("%s == 0 ? 0u : %s / %s", rb.c_str(), ra.c_str(), rb.c_str()));
      if (oe) set_ov(rb + " == 0");
      break;
    default:
      break;
  }
  line(W(d) + " = t;");
  if (in.rc()) record("t");
}

void Emitter::logic(const Insn& in) {
  // X-form logic: rA = op(rS, rB).
  const uint32_t s = in.rd(), a = in.ra(), b = in.rb();
  std::string rs = R(s), rb = R(b), v;
  switch (in.op) {
    case Op::kAnd: v = rs + " & " + rb; break;
    case Op::kAndc: v = rs + " & ~" + rb; break;
    case Op::kOr: v = rs + " | " + rb; break;
    case Op::kOrc: v = rs + " | ~" + rb; break;
    case Op::kXor: v = rs + " ^ " + rb; break;
    case Op::kNand: v = "~(" + rs + " & " + rb + ")"; break;
    case Op::kNor: v = "~(" + rs + " | " + rb + ")"; break;
    case Op::kEqv: v = "~(" + rs + " ^ " + rb + ")"; break;
    case Op::kExtsb: v = "(uint32_t)(int32_t)(int8_t)" + rs; break;
    case Op::kExtsh: v = "(uint32_t)(int32_t)(int16_t)" + rs; break;
    case Op::kCntlzw: v = rs + " ? (uint32_t)__builtin_clz(" + rs + ") : 32u"; break;
    // The shift amount is six bits and 32 to 63 give 0: a 64-bit host shift does exactly that.
    case Op::kSlw: v = fmt("(uint32_t)((uint64_t)%s << (%s & 63u))", rs.c_str(), rb.c_str()); break;
    case Op::kSrw: v = fmt("(uint32_t)((uint64_t)%s >> (%s & 63u))", rs.c_str(), rb.c_str()); break;
    case Op::kSraw:
      line(fmt("uint32_t n = %s & 63u;", rb.c_str()));
      line(fmt("uint32_t t = (uint32_t)((int64_t)(int32_t)%s >> n);", rs.c_str()));
      set_ca(fmt("(int32_t)%s < 0 && (n >= 32u || (%s & ((1u << n) - 1u)) != 0)", rs.c_str(), rs.c_str()));
      line(W(a) + " = t;");
      if (in.rc()) record("t");
      return;
    case Op::kSrawi: {
      uint32_t n = in.rb();
      line(fmt("uint32_t t = (uint32_t)((int32_t)%s >> %u);", rs.c_str(), n));
      if (n == 0) set_ca("false");
      else set_ca(fmt("(int32_t)%s < 0 && (%s & %s) != 0", rs.c_str(), rs.c_str(), hex((1u << n) - 1).c_str()));
      line(W(a) + " = t;");
      if (in.rc()) record("t");
      return;
    }
    default: break;
  }
  line("uint32_t t = " + v + ";");
  line(W(a) + " = t;");
  if (in.rc()) record("t");
}

void Emitter::memory(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra();
  const std::string p = pc();
  bool indexed = false, update = false;
  int width = 4;
  bool store = false, algebraic = false, reversed = false;
  switch (in.op) {
    case Op::kLwz: break;
    case Op::kLwzu: update = true; break;
    case Op::kLwzx: indexed = true; break;
    case Op::kLwzux: indexed = update = true; break;
    case Op::kLbz: width = 1; break;
    case Op::kLbzu: width = 1; update = true; break;
    case Op::kLbzx: width = 1; indexed = true; break;
    case Op::kLbzux: width = 1; indexed = update = true; break;
    case Op::kLhz: width = 2; break;
    case Op::kLhzu: width = 2; update = true; break;
    case Op::kLhzx: width = 2; indexed = true; break;
    case Op::kLhzux: width = 2; indexed = update = true; break;
    case Op::kLha: width = 2; algebraic = true; break;
    case Op::kLhau: width = 2; algebraic = update = true; break;
    case Op::kLhax: width = 2; algebraic = indexed = true; break;
    case Op::kLhaux: width = 2; algebraic = indexed = update = true; break;
    case Op::kStw: store = true; break;
    case Op::kStwu: store = update = true; break;
    case Op::kStwx: store = indexed = true; break;
    case Op::kStwux: store = indexed = update = true; break;
    case Op::kStb: width = 1; store = true; break;
    case Op::kStbu: width = 1; store = update = true; break;
    case Op::kStbx: width = 1; store = indexed = true; break;
    case Op::kStbux: width = 1; store = indexed = update = true; break;
    case Op::kSth: width = 2; store = true; break;
    case Op::kSthu: width = 2; store = update = true; break;
    case Op::kSthx: width = 2; store = indexed = true; break;
    case Op::kSthux: width = 2; store = indexed = update = true; break;
    case Op::kLwbrx: indexed = reversed = true; break;
    case Op::kLhbrx: width = 2; indexed = reversed = true; break;
    case Op::kStwbrx: store = indexed = reversed = true; break;
    case Op::kSthbrx: width = 2; store = indexed = reversed = true; break;
    default: break;
  }
  line("uint32_t ea = " + (indexed ? ea_x(*this, in) : ea_d(*this, in)) + ";");
  if (store) {
    std::string v = R(d);
    if (reversed) v = width == 4 ? "__builtin_bswap32(" + v + ")" : "(uint32_t)__builtin_bswap16((uint16_t)" + v + ")";
    line(fmt("q_st%d(ctx, qm, ea, %s, %s);", width * 8, v.c_str(), p.c_str()));
  } else {
    std::string v = fmt("q_ld%d(ctx, qm, ea, %s)", width * 8, p.c_str());
    if (reversed) v = width == 4 ? "__builtin_bswap32(" + v + ")" : "(uint32_t)__builtin_bswap16((uint16_t)" + v + ")";
    if (algebraic) v = "(uint32_t)(int32_t)(int16_t)" + v;
    line(W(d) + " = " + v + ";");
  }
  if (update) line(W(a) + " = ea;");
}

void Emitter::fp(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb(), c = in.rc_reg();
  const std::string p = pc();
  fp_check(in);
  auto ldst_ea = [&](bool indexed, bool update) {
    line("uint32_t ea = " + (indexed ? ea_x(*this, in) : ea_d(*this, in)) + ";");
    return update;
  };
  // A two-operand arithmetic instruction: the fast form on the locals, else the full function.
  auto arith2 = [&](const char* form, const char* full, uint32_t x, uint32_t y, bool single) {
    line("double o;");
    std::string done = FW(d) + " = o;" + (single ? " " + PW(d) + " = o;" : "");
    line(fmt("if (qf::%s(%s, %s, %s, o)) [[likely]] { %s }", form, fsw().c_str(), F(x).c_str(), F(y).c_str(),
             done.c_str()));
    line("else");
    if (single) ctx_call(fmt("%s(ctx, %u, %u, %u);", full, d, x, y), {kPs0 + int(d), kPs1 + int(d), kFpscr});
    else ctx_call(fmt("%s(ctx, %u, %u, %u);", full, d, x, y), {kPs0 + int(d), kFpscr});
  };
  bool upd = false;
  switch (in.op) {
    case Op::kLfs: case Op::kLfsu: case Op::kLfsx: case Op::kLfsux:
      upd = ldst_ea(in.op == Op::kLfsx || in.op == Op::kLfsux, in.op == Op::kLfsu || in.op == Op::kLfsux);
      line(fmt("double v = q_extend_f32(q_ld32(ctx, qm, ea, %s)); %s = v; %s = v;", p.c_str(), FW(d).c_str(), PW(d).c_str()));
      break;
    case Op::kLfd: case Op::kLfdu: case Op::kLfdx: case Op::kLfdux:
      upd = ldst_ea(in.op == Op::kLfdx || in.op == Op::kLfdux, in.op == Op::kLfdu || in.op == Op::kLfdux);
      line(fmt("%s = q_f64(q_ld64(ctx, qm, ea, %s));", FW(d).c_str(), p.c_str()));
      break;
    case Op::kStfs: case Op::kStfsu: case Op::kStfsx: case Op::kStfsux:
      upd = ldst_ea(in.op == Op::kStfsx || in.op == Op::kStfsux, in.op == Op::kStfsu || in.op == Op::kStfsux);
      line(fmt("q_st32(ctx, qm, ea, q_to_f32(%s), %s);", F(d).c_str(), p.c_str()));
      break;
    case Op::kStfd: case Op::kStfdu: case Op::kStfdx: case Op::kStfdux:
      upd = ldst_ea(in.op == Op::kStfdx || in.op == Op::kStfdux, in.op == Op::kStfdu || in.op == Op::kStfdux);
      line(fmt("q_st64(ctx, qm, ea, q_bits(%s), %s);", F(d).c_str(), p.c_str()));
      break;
    case Op::kStfiwx:
      ldst_ea(true, false);
      line(fmt("q_st32(ctx, qm, ea, (uint32_t)q_bits(%s), %s);", F(d).c_str(), p.c_str()));
      break;
    case Op::kFadd: arith2("fadd", "ppc_fadd", a, b, false); break;
    case Op::kFsub: arith2("fsub", "ppc_fsub", a, b, false); break;
    case Op::kFdiv: arith2("fdiv", "ppc_fdiv", a, b, false); break;
    case Op::kFmul: arith2("fmul", "ppc_fmul", a, c, false); break;
    case Op::kFadds: arith2("fadds", "ppc_fadds", a, b, true); break;
    case Op::kFsubs: arith2("fsubs", "ppc_fsubs", a, b, true); break;
    case Op::kFdivs: arith2("fdivs", "ppc_fdivs", a, b, true); break;
    case Op::kFmuls: arith2("fmuls", "ppc_fmuls", a, c, true); break;
    case Op::kFrsp:
      line("double o;");
      line(fmt("if (qf::frsp(%s, %s, o)) [[likely]] { %s = o; %s = o; }", fsw().c_str(), F(b).c_str(),
               FW(d).c_str(), PW(d).c_str()));
      line("else");
      ctx_call(fmt("ppc_frsp(ctx, %u, %u);", d, b), {kPs0 + int(d), kPs1 + int(d), kFpscr});
      break;
    case Op::kFmadd: case Op::kFmsub: case Op::kFnmadd: case Op::kFnmsub:
    case Op::kFmadds: case Op::kFmsubs: case Op::kFnmadds: case Op::kFnmsubs: {
      bool single = in.op == Op::kFmadds || in.op == Op::kFmsubs || in.op == Op::kFnmadds || in.op == Op::kFnmsubs;
      bool sub = in.op == Op::kFmsub || in.op == Op::kFnmsub || in.op == Op::kFmsubs || in.op == Op::kFnmsubs;
      bool neg = in.op == Op::kFnmadd || in.op == Op::kFnmsub || in.op == Op::kFnmadds || in.op == Op::kFnmsubs;
      std::string flags = fmt("%s, %s, %s", single ? "true" : "false", sub ? "true" : "false", neg ? "true" : "false");
      std::string done = FW(d) + " = o;" + (single ? " " + PW(d) + " = o;" : "");
      std::string args = F(a) + ", " + F(c) + ", " + F(b) + ", " + flags;
      line("double o; bool ok;");
      line(fmt("if (qf::fmadd(%s, %s, o)) [[likely]] ok = true;", fsw().c_str(), args.c_str()));
      line("else");
      ctx_call(fmt("ok = ppc_fmadd(ctx, %s, &o);", args.c_str()), {kFpscr});
      line("if (ok) { " + done + " }");
      break;
    }
    case Op::kFctiw: case Op::kFctiwz: {
      const char* tz = in.op == Op::kFctiwz ? "true" : "false";
      line("uint64_t o; bool ok;");
      line(fmt("if (qf::fctiw(%s, %s, %s, o)) [[likely]] ok = true;", fsw().c_str(), F(b).c_str(), tz));
      line("else");
      ctx_call(fmt("ok = ppc_fctiw(ctx, %s, %s, &o);", F(b).c_str(), tz), {kFpscr});
      line(fmt("if (ok) %s = q_f64(o);", FW(d).c_str()));
      break;
    }
    case Op::kFres:
      line("double o; bool ok;");
      ctx_call(fmt("ok = ppc_fres(ctx, %s, &o);", F(b).c_str()), {kFpscr});
      line(fmt("if (ok) { %s = o; %s = o; }", FW(d).c_str(), PW(d).c_str()));
      break;
    case Op::kFrsqrte:
      line("double o; bool ok;");
      ctx_call(fmt("ok = ppc_frsqrte(ctx, %s, &o);", F(b).c_str()), {kFpscr});
      line(fmt("if (ok) %s = o;", FW(d).c_str()));
      break;
    case Op::kFcmpu: case Op::kFcmpo:
      fast_or_call(fmt("qf::fcmp(%s, %s, %u, %s, %s)", fsw().c_str(), crw().c_str(), in.crfd(), F(a).c_str(), F(b).c_str()),
                   fmt("ppc_fcmp(ctx, %u, %s, %s, %s);", in.crfd(), F(a).c_str(), F(b).c_str(),
                       in.op == Op::kFcmpo ? "true" : "false"),
                   {kCr, kFpscr});
      return;
    case Op::kFmr: line(FW(d) + " = " + F(b) + ";"); break;
    case Op::kFneg: line(fmt("%s = q_f64(q_bits(%s) ^ 0x8000000000000000ull);", FW(d).c_str(), F(b).c_str())); break;
    case Op::kFabs: line(fmt("%s = q_f64(q_bits(%s) & ~0x8000000000000000ull);", FW(d).c_str(), F(b).c_str())); break;
    case Op::kFnabs: line(fmt("%s = q_f64(q_bits(%s) | 0x8000000000000000ull);", FW(d).c_str(), F(b).c_str())); break;
    case Op::kFsel:
      line(fmt("%s = %s >= 0.0 ? %s : %s;", FW(d).c_str(), F(a).c_str(), F(c).c_str(), F(b).c_str()));
      break;
    case Op::kMffs: line(fmt("%s = q_f64(0xFFF8000000000000ull | %s);", FW(d).c_str(), fs().c_str())); break;
    case Op::kMtfsf: {
      uint32_t mask = 0;
      for (int i = 0; i < 8; ++i) if (in.fm() & (0x80u >> i)) mask |= 0xF0000000u >> (4 * i);
      line(fmt("%s = (%s & ~%s) | ((uint32_t)q_bits(%s) & %s); zarn::fpu::summary(%s);", fsw().c_str(), fs().c_str(),
               hex(mask).c_str(), F(b).c_str(), hex(mask).c_str(), fs().c_str()));
      break;
    }
    case Op::kMtfsfi: {
      uint32_t sh = 28 - 4 * in.crfd(), imm = (in.word >> 12) & 0xF;
      line(fmt("%s = (%s & ~(0xFu << %u)) | (%uu << %u); zarn::fpu::summary(%s);", fsw().c_str(), fs().c_str(), sh, imm,
               sh, fs().c_str()));
      break;
    }
    case Op::kMtfsb0:
      line(fmt("%s &= ~(1u << %u); zarn::fpu::summary(%s);", fsw().c_str(), 31 - d, fs().c_str()));
      break;
    case Op::kMtfsb1:
      // Exception bits set FX as a raise does; the other bits are plain settings.
      if ((1u << (31 - d)) & 0x1FF80700u) line(fmt("zarn::fpu::raise(%s, 1u << %u);", fsw().c_str(), 31 - d));
      else line(fmt("%s |= 1u << %u; zarn::fpu::summary(%s);", fsw().c_str(), 31 - d, fs().c_str()));
      break;
    case Op::kMcrfs: {
      uint32_t sh = 28 - 4 * in.crfs();
      cr_field(in.crfd(), fmt("((%s >> %u) & 0xFu)", fs().c_str(), sh));
      line(fmt("%s &= ~((0xFu << %u) & 0x9FF80700u); zarn::fpu::summary(%s);", fsw().c_str(), sh, fs().c_str()));
      return;
    }
    default: break;
  }
  if (upd) line(W(a) + " = ea;");
  fp_record(in);
}

void Emitter::ps(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb(), c = in.rc_reg();
  const std::string p = pc();
  fp_check(in);
  const int fd = kPs0 + int(d), pd = kPs1 + int(d);
  // Paired arithmetic runs in the support functions, on the context's registers.
  auto call = [&](const std::string& text) { ctx_call(text, {fd, pd, kFpscr}); };
  switch (in.op) {
    case Op::kPsqL: case Op::kPsqLu: case Op::kPsqLx: case Op::kPsqLux:
    case Op::kPsqSt: case Op::kPsqStu: case Op::kPsqStx: case Op::kPsqStux: {
      bool indexed = in.op_is_psq_indexed();
      bool load = in.op == Op::kPsqL || in.op == Op::kPsqLu || in.op == Op::kPsqLx || in.op == Op::kPsqLux;
      bool update = in.op == Op::kPsqLu || in.op == Op::kPsqLux || in.op == Op::kPsqStu || in.op == Op::kPsqStux;
      std::string ea = indexed ? ea_x(*this, in)
                       : a == 0 ? hex(static_cast<uint32_t>(in.psq_d()))
                                : fmt("(%s + %s)", R(a).c_str(), hex(static_cast<uint32_t>(in.psq_d())).c_str());
      line("uint32_t ea = " + ea + ";");
      std::string args = fmt("ea, %s, %u, %s", in.psq_w() ? "true" : "false", in.psq_i(), indexed ? "true" : "false");
      if (load) {
        fast_or_call(fmt("q_psq_l(s, qm, %s, %s, %s)", args.c_str(), FW(d).c_str(), PW(d).c_str()),
                     fmt("s->pc = %s; psq_load(ctx, %u, %s, %s);", p.c_str(), d, args.c_str(), p.c_str()), {fd, pd});
      } else {
        fast_or_call(fmt("q_psq_st(s, qm, %s, %s, %s)", args.c_str(), F(d).c_str(), P(d).c_str()),
                     fmt("s->pc = %s; psq_store(ctx, %u, %s, %s);", p.c_str(), d, args.c_str(), p.c_str()), {});
      }
      line(fmt("if (s->pending_exceptions) { %s return 0; }", kStoreMark));
      if (update) line(W(a) + " = ea;");
      return;
    }
    case Op::kPsAdd: call(fmt("ppc_ps_add(ctx, %u, %u, %u);", d, a, b)); break;
    case Op::kPsSub: call(fmt("ppc_ps_sub(ctx, %u, %u, %u);", d, a, b)); break;
    case Op::kPsMul: call(fmt("ppc_ps_mul(ctx, %u, %u, %u);", d, a, c)); break;
    case Op::kPsMuls0: call(fmt("ppc_ps_muls0(ctx, %u, %u, %u);", d, a, c)); break;
    case Op::kPsMuls1: call(fmt("ppc_ps_muls1(ctx, %u, %u, %u);", d, a, c)); break;
    case Op::kPsSum0: call(fmt("ppc_ps_sum0(ctx, %u, %u, %u, %u);", d, a, c, b)); break;
    case Op::kPsSum1: call(fmt("ppc_ps_sum1(ctx, %u, %u, %u, %u);", d, a, c, b)); break;
    case Op::kPsMadd: call(fmt("ppc_ps_madd(ctx, %u, %u, %u, %u, false, false);", d, a, c, b)); break;
    case Op::kPsMsub: call(fmt("ppc_ps_madd(ctx, %u, %u, %u, %u, true, false);", d, a, c, b)); break;
    case Op::kPsNmadd: call(fmt("ppc_ps_madd(ctx, %u, %u, %u, %u, false, true);", d, a, c, b)); break;
    case Op::kPsNmsub: call(fmt("ppc_ps_madd(ctx, %u, %u, %u, %u, true, true);", d, a, c, b)); break;
    case Op::kPsMadds0: call(fmt("ppc_ps_madds0(ctx, %u, %u, %u, %u);", d, a, c, b)); break;
    case Op::kPsMadds1: call(fmt("ppc_ps_madds1(ctx, %u, %u, %u, %u);", d, a, c, b)); break;
    case Op::kPsDiv: call(fmt("ppc_ps_div(ctx, %u, %u, %u);", d, a, b)); break;
    case Op::kPsRes: call(fmt("ppc_ps_res(ctx, %u, %u);", d, b)); break;
    case Op::kPsRsqrte: call(fmt("ppc_ps_rsqrte(ctx, %u, %u);", d, b)); break;
    case Op::kPsCmpu0: case Op::kPsCmpo0: case Op::kPsCmpu1: case Op::kPsCmpo1: {
      bool first = in.op == Op::kPsCmpu0 || in.op == Op::kPsCmpo0;
      std::string x = first ? F(a) : P(a), y = first ? F(b) : P(b);
      bool ordered = in.op == Op::kPsCmpo0 || in.op == Op::kPsCmpo1;
      fast_or_call(fmt("qf::fcmp(%s, %s, %u, %s, %s)", fsw().c_str(), crw().c_str(), in.crfd(), x.c_str(), y.c_str()),
                   fmt("ppc_fcmp(ctx, %u, %s, %s, %s);", in.crfd(), x.c_str(), y.c_str(), ordered ? "true" : "false"),
                   {kCr, kFpscr});
      return;
    }
    case Op::kPsMr: line(fmt("%s = %s; %s = %s;", FW(d).c_str(), F(b).c_str(), PW(d).c_str(), P(b).c_str())); break;
    case Op::kPsNeg: case Op::kPsAbs: case Op::kPsNabs: {
      const char* f = in.op == Op::kPsNeg ? "q_f64(q_bits(%s) ^ 0x8000000000000000ull)"
                      : in.op == Op::kPsAbs ? "q_f64(q_bits(%s) & ~0x8000000000000000ull)"
                                            : "q_f64(q_bits(%s) | 0x8000000000000000ull)";
      std::string e0 = fmt(f, F(b).c_str()), e1 = fmt(f, P(b).c_str());
      line(fmt("%s = %s; %s = %s;", FW(d).c_str(), e0.c_str(), PW(d).c_str(), e1.c_str()));
      break;
    }
    case Op::kPsMerge00: case Op::kPsMerge01: case Op::kPsMerge10: case Op::kPsMerge11: {
      std::string x = (in.op == Op::kPsMerge00 || in.op == Op::kPsMerge01) ? F(a) : P(a);
      std::string y = (in.op == Op::kPsMerge00 || in.op == Op::kPsMerge10) ? F(b) : P(b);
      line(fmt("double m0 = %s, m1 = %s; %s = m0; %s = m1;", x.c_str(), y.c_str(), FW(d).c_str(), PW(d).c_str()));
      break;
    }
    case Op::kPsSel:
      line(fmt("double m0 = %s >= 0.0 ? %s : %s;", F(a).c_str(), F(c).c_str(), F(b).c_str()));
      line(fmt("double m1 = %s >= 0.0 ? %s : %s;", P(a).c_str(), P(c).c_str(), P(b).c_str()));
      line(fmt("%s = m0; %s = m1;", FW(d).c_str(), PW(d).c_str()));
      break;
    default: break;
  }
  fp_record(in);
}

void Emitter::insn(const Insn& in) {
  cur_ = in.addr;
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  const std::string p = pc();
  out += "  {\n";
  switch (in.op) {
    case Op::kAddi:
      line(W(d) + " = " + (a ? R(a) + " + " : std::string()) + hex(static_cast<uint32_t>(in.simm())) + ";");
      break;
    case Op::kAddis:
      line(W(d) + " = " + (a ? R(a) + " + " : std::string()) + hex(static_cast<uint32_t>(in.simm()) << 16) + ";");
      break;
    case Op::kAddic: case Op::kAddicRc:
      line(fmt("uint32_t t = %s + %s;", R(a).c_str(), hex(static_cast<uint32_t>(in.simm())).c_str()));
      set_ca("t < " + R(a));
      line(W(d) + " = t;");
      if (in.op == Op::kAddicRc) record("t");
      break;
    case Op::kSubfic:
      line(fmt("uint32_t t = %s - %s;", hex(static_cast<uint32_t>(in.simm())).c_str(), R(a).c_str()));
      set_ca(R(a) + " <= " + hex(static_cast<uint32_t>(in.simm())));
      line(W(d) + " = t;");
      break;
    case Op::kMulli:
      line(fmt("%s = (uint32_t)((int64_t)(int32_t)%s * %d);", W(d).c_str(), R(a).c_str(), in.simm()));
      break;
    case Op::kCmpi:
      cr_field(in.crfd(), fmt("q_cmp_s(%s, %s, %s)", R(a).c_str(), hex(static_cast<uint32_t>(in.simm())).c_str(), xer().c_str()));
      break;
    case Op::kCmpli:
      cr_field(in.crfd(), fmt("q_cmp_u(%s, %s, %s)", R(a).c_str(), hex(in.uimm()).c_str(), xer().c_str()));
      break;
    case Op::kCmp:
      cr_field(in.crfd(), fmt("q_cmp_s(%s, %s, %s)", R(a).c_str(), R(b).c_str(), xer().c_str()));
      break;
    case Op::kCmpl:
      cr_field(in.crfd(), fmt("q_cmp_u(%s, %s, %s)", R(a).c_str(), R(b).c_str(), xer().c_str()));
      break;
    case Op::kAndi: case Op::kAndis:
      line(fmt("uint32_t t = %s & %s;", R(d).c_str(), hex(in.op == Op::kAndi ? in.uimm() : in.uimm() << 16).c_str()));
      line(W(a) + " = t;");
      record("t");
      break;
    case Op::kOri: case Op::kOris: case Op::kXori: case Op::kXoris: {
      uint32_t imm = (in.op == Op::kOri || in.op == Op::kXori) ? in.uimm() : in.uimm() << 16;
      if (imm == 0 && d == a) break;  // no-operation
      const char* o = (in.op == Op::kOri || in.op == Op::kOris) ? "|" : "^";
      line(fmt("%s = %s %s %s;", W(a).c_str(), R(d).c_str(), o, hex(imm).c_str()));
      break;
    }
    case Op::kRlwinm: case Op::kRlwnm: case Op::kRlwimi: {
      uint32_t mask = rot_mask(in.rc_reg(), in.me());
      std::string rot;
      if (in.op == Op::kRlwnm) {
        rot = fmt("std::rotl(%s, (int)(%s & 31u))", R(d).c_str(), R(b).c_str());
      } else if (b == 0) {
        rot = R(d);
      } else if (mask == (0xFFFFFFFFu << b) && in.op == Op::kRlwinm) {
        rot = fmt("(%s << %u)", R(d).c_str(), b);  // slwi
      } else if (mask == (0xFFFFFFFFu >> (32 - b)) && in.op == Op::kRlwinm) {
        rot = fmt("(%s >> %u)", R(d).c_str(), 32 - b);  // srwi
      } else {
        rot = fmt("std::rotl(%s, %u)", R(d).c_str(), b);
      }
      if (in.op == Op::kRlwimi) {
        line(fmt("uint32_t t = (%s & %s) | (%s & %s);", rot.c_str(), hex(mask).c_str(), R(a).c_str(), hex(~mask).c_str()));
      } else if (mask == 0xFFFFFFFFu) {
        line(fmt("uint32_t t = %s;", rot.c_str()));
      } else {
        line(fmt("uint32_t t = %s & %s;", rot.c_str(), hex(mask).c_str()));
      }
      line(W(a) + " = t;");
      if (in.rc()) record("t");
      break;
    }
    case Op::kAdd: case Op::kAddc: case Op::kAdde: case Op::kAddze: case Op::kAddme: case Op::kSubf:
    case Op::kSubfc: case Op::kSubfe: case Op::kSubfze: case Op::kSubfme: case Op::kNeg: case Op::kMullw:
    case Op::kMulhw: case Op::kMulhwu: case Op::kDivw: case Op::kDivwu:
      arith(in);
      break;
    case Op::kAnd: case Op::kAndc: case Op::kOr: case Op::kOrc: case Op::kXor: case Op::kNand: case Op::kNor:
    case Op::kEqv: case Op::kExtsb: case Op::kExtsh: case Op::kCntlzw: case Op::kSlw: case Op::kSrw:
    case Op::kSraw: case Op::kSrawi:
      if (in.op == Op::kOr && d == b && d == a && !in.rc()) break;  // mr rX, rX
      logic(in);
      break;
    case Op::kMfcr: line(W(d) + " = " + cr() + ";"); break;
    case Op::kMtcrf: {
      uint32_t mask = 0;
      for (int i = 0; i < 8; ++i) if (in.crm() & (0x80u >> i)) mask |= 0xF0000000u >> (4 * i);
      if (mask == 0xFFFFFFFFu) line(crw() + " = " + R(d) + ";");
      else line(fmt("%s = (%s & %s) | (%s & %s);", crw().c_str(), cr().c_str(), hex(~mask).c_str(), R(d).c_str(), hex(mask).c_str()));
      break;
    }
    case Op::kMcrf:
      cr_field(in.crfd(), fmt("((%s >> %u) & 0xFu)", cr().c_str(), 28 - 4 * in.crfs()));
      break;
    case Op::kMcrxr:
      cr_field(in.crfd(), fmt("(%s >> 28)", xer().c_str()));
      line(xerw() + " &= 0x0FFFFFFFu;");
      break;
    case Op::kCrand: case Op::kCrandc: case Op::kCreqv: case Op::kCrnand: case Op::kCrnor: case Op::kCror:
    case Op::kCrorc: case Op::kCrxor: {
      const char* op = in.op == Op::kCrand ? "x & y" : in.op == Op::kCrandc ? "x & ~y" : in.op == Op::kCreqv ? "~(x ^ y)"
                     : in.op == Op::kCrnand ? "~(x & y)" : in.op == Op::kCrnor ? "~(x | y)" : in.op == Op::kCror ? "x | y"
                     : in.op == Op::kCrorc ? "x | ~y" : "x ^ y";
      if (in.op == Op::kCrxor && a == b && a == d) {  // crclr
        line(fmt("%s &= ~%s;", crw().c_str(), hex(1u << (31 - d)).c_str()));
        break;
      }
      line(fmt("uint32_t x = (%s >> %u) & 1u, y = (%s >> %u) & 1u;", cr().c_str(), 31 - a, cr().c_str(), 31 - b));
      line(fmt("%s = (%s & ~%s) | (((%s) & 1u) << %u);", crw().c_str(), cr().c_str(), hex(1u << (31 - d)).c_str(), op, 31 - d));
      break;
    }
    case Op::kMfspr:
      if (!inline_spr(in.spr())) { unknown(in); break; }
      if (in.spr() == 1) line(W(d) + " = " + xer() + ";");
      else if (in.spr() == 8) line(W(d) + " = " + lr() + ";");
      else if (in.spr() == 9) line(W(d) + " = " + ctr() + ";");
      else line(W(d) + " = " + spr_field(in.spr()) + ";");
      break;
    case Op::kMtspr:
      if (!inline_spr(in.spr())) { unknown(in); break; }
      if (in.spr() == 1) line(xerw() + " = " + R(d) + ";");
      else if (in.spr() == 8) line(lrw() + " = " + R(d) + ";");
      else if (in.spr() == 9) line(ctrw() + " = " + R(d) + ";");
      else line(spr_field(in.spr()) + " = " + R(d) + ";");
      break;
    case Op::kMfmsr: line(W(d) + " = s->msr;"); break;
    case Op::kMtmsr: line("s->msr = " + R(d) + "; " + msr() + " = s->msr;"); break;
    case Op::kMftb:
      line(fmt("s->pc = %s; %s = ppc_mftb(ctx, %u, %s);", p.c_str(), W(d).c_str(), in.spr(), p.c_str()));
      line(fmt("if (s->pending_exceptions) { %s return 0; }", kStoreMark));
      break;
    case Op::kTwi: case Op::kTw:
      line(fmt("if (ppc_trap(%u, %s, %s)) { %s s->pc = %s; zarn_cpu_program_exception(ctx, 0x20000u, %s); return 0; }", d,
               R(a).c_str(), in.op == Op::kTwi ? hex(static_cast<uint32_t>(in.simm())).c_str() : R(b).c_str(), kStoreMark,
               p.c_str(), p.c_str()));
      break;
    case Op::kSc: exit_line(fmt("s->pc = %s; ppc_sc(ctx, %s);", p.c_str(), p.c_str())); break;
    case Op::kRfi: exit_line(fmt("s->pc = %s; ppc_rfi(ctx, %s);", p.c_str(), p.c_str())); break;
    case Op::kSync: case Op::kIsync: case Op::kEieio: line("ppc_sync();"); break;
    case Op::kDcbt: case Op::kDcbtst: break;
    case Op::kDcbz:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("q_dcbz(ctx, qm, ea, %s);", p.c_str()));
      break;
    case Op::kDcbzL:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("s->pc = %s; zarn_cpu_dcbz_l(ctx, ea, %s);", p.c_str(), p.c_str()));
      line(fmt("if (s->pending_exceptions) { %s return 0; }", kStoreMark));
      break;
    case Op::kLmw: case Op::kStmw: {
      line("uint32_t ea = " + ea_d(*this, in) + ";");
      for (uint32_t r = d, k = 0; r < 32; ++r, ++k) {
        if (in.op == Op::kLmw) line(fmt("%s = q_ld32(ctx, qm, ea + %uu, %s);", W(r).c_str(), k * 4, p.c_str()));
        else line(fmt("q_st32(ctx, qm, ea + %uu, %s, %s);", k * 4, R(r).c_str(), p.c_str()));
      }
      break;
    }
    case Op::kLwarx:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("%s = q_lwarx(ctx, qm, ea, %s);", W(d).c_str(), p.c_str()));
      break;
    case Op::kStwcx:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("uint32_t ok = q_stwcx(ctx, qm, ea, %s, %s);", R(d).c_str(), p.c_str()));
      cr_field(0, fmt("((ok ? 2u : 0u) | (%s >> 31))", xer().c_str()));
      break;
    case Op::kCacheOp: case Op::kUnknown:
      unknown(in);
      break;
    default:
      if (in.op >= Op::kLwz && in.op <= Op::kSthu) { memory(in); break; }
      switch (in.op) {
        case Op::kLwzx: case Op::kLwzux: case Op::kLbzx: case Op::kLbzux: case Op::kLhzx: case Op::kLhzux:
        case Op::kLhax: case Op::kLhaux: case Op::kStwx: case Op::kStwux: case Op::kStbx: case Op::kStbux:
        case Op::kSthx: case Op::kSthux: case Op::kLwbrx: case Op::kLhbrx: case Op::kStwbrx: case Op::kSthbrx:
          memory(in);
          break;
        default:
          if (in.op >= Op::kPsqL && in.op <= Op::kPsNmadd && in.op != Op::kDcbzL) ps(in);
          else if (is_fp(in.op)) fp(in);
          else unknown(in);
      }
  }
  out += "  }\n";
}

// ---------------------------------------------------------------------------------------
// Chunk assembly

std::string loads(const std::bitset<kSlots>& set) {
  std::string s;
  for (int i = 0; i < kSlots; ++i) if (set[i]) s += slot_local(i) + " = " + slot_ctx(i) + "; ";
  return s;
}
std::string stores(const std::bitset<kSlots>& set) {
  std::string s;
  for (int i = 0; i < kSlots; ++i) if (set[i]) s += slot_ctx(i) + " = " + slot_local(i) + "; ";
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

// The branch at the end of a block: condition, LR/CTR updates and the transfer.
void emit_branch(Emitter& e, const ChunkPlan& plan, const Insn& in, bool has_ret) {
  const uint32_t bo = in.bo(), bi = in.bi();
  const std::string next = hex(in.addr + 4);
  e.out += "  {\n";
  std::string cond;
  if (in.op == Op::kB) {
    cond = "true";
  } else {
    std::vector<std::string> parts;
    if (bo_decrements(bo) && in.op != Op::kBcctr) {
      e.line(e.ctrw() + " -= 1u;");
      parts.push_back((bo & 2) ? e.ctr() + " == 0u" : e.ctr() + " != 0u");
    }
    if (!(bo & 0x10)) {
      parts.push_back(fmt("((%s >> %u) & 1u) == %u", e.cr().c_str(), 31 - bi, (bo >> 3) & 1));
    }
    cond = parts.empty() ? "true" : parts.size() == 1 ? parts[0] : parts[0] + " && " + parts[1];
  }
  std::string target;
  if (in.op == Op::kBclr) {
    e.line("uint32_t target = " + e.lr() + " & ~3u;");
  } else if (in.op == Op::kBcctr) {
    e.line("uint32_t target = " + e.ctr() + " & ~3u;");
  }
  if (in.lk()) e.line(e.lrw() + " = " + next + ";");
  e.store_mark();
  e.line("if (" + cond + ") {");
  if (in.op == Op::kB || in.op == Op::kBc) {
    uint32_t t = in.branch_target();
    if (plan.contains(t)) {
      if (t <= in.addr) e.line(fmt("  if (s->budget < -255) { s->pc = %s; return 0; }", hex(t).c_str()));
      e.line("  goto B_" + h8(t) + ";");
    } else {
      e.line(fmt("  s->pc = %s; return 0;", hex(t).c_str()));
    }
  } else if (in.op == Op::kBclr) {
    e.line("  s->pc = target;");
    if (has_ret) e.line("  if (s->budget < -255) return 0;\n    goto RET;");
    else e.line("  return 0;");
  } else {
    e.line("  s->pc = target; return 0;");
  }
  e.line("}");
  e.out += "  }\n";
}

// An FP instruction right after another one in the same block.
bool follows_fp(const ChunkPlan& plan, const Block& blk, uint32_t a) {
  return a > blk.start && is_fp(plan.at(a).op) && is_fp(plan.at(a - 4).op);
}

const Kernel* kernel_at(const ChunkPlan& p, uint32_t head) {
  for (const Kernel& k : p.kernels) if (k.head == head) return &k;
  return nullptr;
}

std::string emit_kernel(const ChunkPlan& plan, const Kernel& k) {
  Emitter e;
  e.kernel = true;
  for (uint32_t a = k.head; a < k.branch; a += 4) e.insn(plan.at(a));
  const Insn& br = plan.at(k.branch);
  const uint32_t bo = br.bo(), bi = br.bi();
  std::vector<std::string> parts;
  if (bo_decrements(bo)) {
    e.line(e.ctrw() + " -= 1u;");
    parts.push_back((bo & 2) ? "ctr == 0u" : "ctr != 0u");
  }
  if (!(bo & 0x10)) parts.push_back(fmt("((%s >> %u) & 1u) == %u", e.cr().c_str(), 31 - bi, (bo >> 3) & 1));
  std::string cond = parts.size() == 1 ? parts[0] : parts[0] + " && " + parts[1];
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
  o += "  if (b < -255) { " + st + "s->budget = b; s->pc = " + hex(k.head) + "; return 0; }\n";
  o += "  }\n}\n\n";
  return o;
}

}  // namespace

std::string emit_chunk_source(const ChunkPlan& plan) {
  std::string kernels, body, stubs;
  std::bitset<kSlots> all;
  const bool has_ret = !plan.return_sites.empty();
  std::set<uint32_t> mid_entries;
  for (const Block& blk : plan.blocks) {
    Emitter e;
    bool ends_in_branch = false;
    for (uint32_t a = blk.start; a < blk.end; a += 4) {
      const Insn& in = plan.at(a);
      e.out += "I_" + h8(a) + ":;\n";
      e.fp_tested = follows_fp(plan, blk, a);
      if (is_branch(in.op)) {
        emit_branch(e, plan, in, has_ret);
        ends_in_branch = a + 4 == blk.end;
      } else {
        e.insn(in);
      }
    }
    // What the memory paths test is read with the registers, so it never lives across blocks.
    std::string st = stores(e.written), ld = loads(e.used) + (!e.uses_qm ? "" : e.stores_qm ? "qm = q_mem(s); " : "qm = q_mem_loads(s); ");
    all |= e.used;
    body += "B_" + h8(blk.start) + ":\n";
    if (plan.hooks.count(blk.start)) {
      std::string h = hex(blk.start);
      body += "  s->pc = " + h + ";\n  if (s->host_call && zarn_cpu_host_call(ctx, " + h + ")) return 0;\n  s->pc = " + h + ";\n";
    }
    if (const Kernel* k = kernel_at(plan, blk.start)) {
      kernels += emit_kernel(plan, *k);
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
    body += replace_marks(e.out, st);
    if (!ends_in_branch) {
      body += "  " + st + "\n";
      if (blk.end == plan.start + plan.size) body += "  s->pc = " + hex(blk.end) + "; return 0;\n";
    } else if (blk.end == plan.start + plan.size) {
      // A conditional branch that ends the chunk falls through into the next chunk (its
      // registers were stored before the test).
      body += "  s->pc = " + hex(blk.end) + "; return 0;\n";
    }
    for (uint32_t a = blk.start + 4; a < blk.end; a += 4) {
      std::string test;
      if (follows_fp(plan, blk, a)) {
        test = fmt("if (!(s->msr & 0x2000u)) { s->pc = %s; zarn_cpu_fp_unavailable(ctx, %s); return 0; } ",
                   hex(a).c_str(), hex(a).c_str());
      }
      stubs += "E_" + h8(a) + ": " + test + ld + "goto I_" + h8(a) + ";\n";
    }
  }
  std::string o;
  o += "// Generated by quillet: guest text " + hex(plan.start) + ", " + std::to_string(plan.size) + " bytes.\n";
  o += "#include \"tools/quillet/rt.h\"\n\n";
  o += "#pragma GCC diagnostic ignored \"-Wunused-label\"\n";
  o += "#pragma GCC diagnostic ignored \"-Wunused-variable\"\n";
  o += "#pragma GCC diagnostic ignored \"-Wmaybe-uninitialized\"\n\n";
  o += kernels;
  o += "extern \"C\" uint32_t " + plan.name + "(CpuContext* ctx) {\n";
  o += "  PpcState* const s = q_state(ctx);\n  QMem qm;\n";
  std::string decl, fdecl;
  for (int i = 0; i < kSlots; ++i) {
    std::string& d = slot_is_double(i) ? fdecl : decl;
    if (all[i]) d += (d.empty() ? "" : ", ") + slot_local(i);
  }
  if (!decl.empty()) o += "  uint32_t " + decl + ";\n";
  if (!fdecl.empty()) o += "  double " + fdecl + ";\n";
  // One range test covers both ways to miss: rotating the offset right by 2 moves its two
  // low bits to the top, so an unaligned pc lands far beyond the last case.
  o += "  switch (std::rotr(s->pc - " + hex(plan.start) + ", 2)) {\n";
  for (uint32_t a = plan.start; a < plan.start + plan.size; a += 4) {
    o += "    case " + std::to_string((a - plan.start) / 4) + ": goto " + (plan.block_starts.count(a) ? "B_" : "E_") +
         h8(a) + ";\n";
  }
  o += "    default: return 0;\n  }\n";
  o += body;
  o += "  return 0;\n";
  if (has_ret) {
    // Return-site dispatch through a table of label addresses: one bounds test and one
    // indirect jump per return, whatever the number of return sites.
    o += "RET: {\n  static const void* const kReturnSites[] = {";
    for (uint32_t a = plan.start; a < plan.start + plan.size; a += 4) {
      if ((a - plan.start) % 32 == 0) o += "\n   ";
      o += plan.return_sites.count(a) ? " &&B_" + h8(a) + "," : " &&NOT_A_RETURN_SITE,";
    }
    o += "\n  };\n  const uint32_t ret = std::rotr(s->pc - " + hex(plan.start) + ", 2);\n";
    o += "  if (ret < " + hex(plan.size / 4) + ") goto *kReturnSites[ret];\n}\n";
    o += "NOT_A_RETURN_SITE:\n  return 0;\n";
  }
  o += stubs;
  o += "}\n";
  return o;
}

}  // namespace quillet
