// Floating-point and paired-single instructions: the inline forms on the block's locals, the
// full support functions on the context when a form declines.
#include "tools/quillet/emitter.h"

namespace quillet::emitter {

// Emits one scalar instruction as text: the check first, then the statements of its case, then a
// shared tail that writes back an update form's address and handles the record form. Compares and
// mcrfs return before that tail. Where an inline qf:: form exists, its false result sends the
// emitted code to the ppc_ function instead.
void Emitter::fp(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb(), c = in.rc_reg();
  const std::string p = pc();
  fp_check(in);
  // Emits the address as a local named ea and hands `update` straight back, so a case can set
  // `upd` in the same statement. The base register itself is written in the tail, after the
  // access.
  auto ldst_ea = [&](bool indexed, bool update) {
    line("uint32_t ea = " + (indexed ? ea_x(*this, in) : ea_d(*this, in)) + ";");
    return update;
  };
  // A two-operand arithmetic instruction: the fast form on the locals, else the full function.
  auto arith2 = [&](const char* form, const char* full, uint32_t x, uint32_t y, bool single) {
    // The inline form writes to o, not to the destination, so when it declines, a destination that
    // is also a source still holds its old value for the full function.
    line("double o;");
    std::string done = FW(d) + " = o;" + (single ? " " + PW(d) + " = o;" : "");
    line(fmt("if (qf::%s(%s, %s, %s, o)) [[likely]] { %s }", form, fsp().c_str(), F(x).c_str(), F(y).c_str(),
             done.c_str()));
    line("else");
    // The braces list the slots the full function may change in the context: both halves of the
    // pair for a single-precision result, the first half for a double, and FPSCR in either case.
    if (single) ctx_call(fmt("%s(ctx, %u, %u, %u);", full, d, x, y), {kPs0 + int(d), kPs1 + int(d), kFpscr});
    else ctx_call(fmt("%s(ctx, %u, %u, %u);", full, d, x, y), {kPs0 + int(d), kFpscr});
  };
  bool upd = false;
  switch (in.op) {
    // A single-precision load fills both halves of the pair. The value goes through v so that
    // memory is read once.
    case Op::kLfs: case Op::kLfsu: case Op::kLfsx: case Op::kLfsux:
      upd = ldst_ea(in.op == Op::kLfsx || in.op == Op::kLfsux, in.op == Op::kLfsu || in.op == Op::kLfsux);
      line(fmt("double v = q_extend_f32(q_ld32(ctx, %s, ea, %s)); %s = v; %s = v;", mem().c_str(), p.c_str(),
               FW(d).c_str(), PW(d).c_str()));
      break;
    // A double load writes the first half and leaves the second half of the pair as it was.
    case Op::kLfd: case Op::kLfdu: case Op::kLfdx: case Op::kLfdux:
      upd = ldst_ea(in.op == Op::kLfdx || in.op == Op::kLfdux, in.op == Op::kLfdu || in.op == Op::kLfdux);
      line(fmt("%s = q_f64(q_ld64(ctx, %s, ea, %s));", FW(d).c_str(), mem().c_str(), p.c_str()));
      break;
    case Op::kStfs: case Op::kStfsu: case Op::kStfsx: case Op::kStfsux:
      upd = ldst_ea(in.op == Op::kStfsx || in.op == Op::kStfsux, in.op == Op::kStfsu || in.op == Op::kStfsux);
      line(fmt("q_st32(ctx, %s, ea, q_to_f32(%s), %s);", mem_store().c_str(), F(d).c_str(), p.c_str()));
      break;
    case Op::kStfd: case Op::kStfdu: case Op::kStfdx: case Op::kStfdux:
      upd = ldst_ea(in.op == Op::kStfdx || in.op == Op::kStfdux, in.op == Op::kStfdu || in.op == Op::kStfdux);
      line(fmt("q_st64(ctx, %s, ea, q_bits(%s), %s);", mem_store().c_str(), F(d).c_str(), p.c_str()));
      break;
    // Stores the low 32 bits of the register's bit pattern with no conversion, which is how an
    // integer left there by fctiw reaches memory. There is no update form, so the returned flag is
    // dropped.
    case Op::kStfiwx:
      ldst_ea(true, false);
      line(fmt("q_st32(ctx, %s, ea, (uint32_t)q_bits(%s), %s);", mem_store().c_str(), F(d).c_str(), p.c_str()));
      break;
    case Op::kFadd: arith2("fadd", "ppc_fadd", a, b, false); break;
    case Op::kFsub: arith2("fsub", "ppc_fsub", a, b, false); break;
    case Op::kFdiv: arith2("fdiv", "ppc_fdiv", a, b, false); break;
    // Multiplies take their second operand from the C field of the instruction, not the B field
    // that add, subtract and divide use.
    case Op::kFmul: arith2("fmul", "ppc_fmul", a, c, false); break;
    case Op::kFadds: arith2("fadds", "ppc_fadds", a, b, true); break;
    case Op::kFsubs: arith2("fsubs", "ppc_fsubs", a, b, true); break;
    case Op::kFdivs: arith2("fdivs", "ppc_fdivs", a, b, true); break;
    case Op::kFmuls: arith2("fmuls", "ppc_fmuls", a, c, true); break;
    case Op::kFrsp:
      line("double o;");
      line(fmt("if (qf::frsp(%s, %s, o)) [[likely]] { %s = o; %s = o; }", fsp().c_str(), F(b).c_str(),
               FW(d).c_str(), PW(d).c_str()));
      line("else");
      ctx_call(fmt("ppc_frsp(ctx, %u, %u);", d, b), {kPs0 + int(d), kPs1 + int(d), kFpscr});
      break;
    case Op::kFmadd: case Op::kFmsub: case Op::kFnmadd: case Op::kFnmsub:
    case Op::kFmadds: case Op::kFmsubs: case Op::kFnmadds: case Op::kFnmsubs: {
      // The eight fused forms differ in three flags fixed at emission time. For example, fnmsubs
      // gives true, true, true and fmadd gives false, false, false.
      bool single = in.op == Op::kFmadds || in.op == Op::kFmsubs || in.op == Op::kFnmadds || in.op == Op::kFnmsubs;
      bool sub = in.op == Op::kFmsub || in.op == Op::kFnmsub || in.op == Op::kFmsubs || in.op == Op::kFnmsubs;
      bool neg = in.op == Op::kFnmadd || in.op == Op::kFnmsub || in.op == Op::kFnmadds || in.op == Op::kFnmsubs;
      std::string flags = fmt("%s, %s, %s", single ? "true" : "false", sub ? "true" : "false", neg ? "true" : "false");
      std::string done = FW(d) + " = o;" + (single ? " " + PW(d) + " = o;" : "");
      // Operands go as multiplicand, multiplier, addend, hence a, c, b. The same text serves the
      // inline form and the support function.
      std::string args = F(a) + ", " + F(c) + ", " + F(b) + ", " + flags;
      line("double o; bool ok;");
      line(fmt("if (qf::fmadd(%s, %s, o)) [[likely]] ok = true;", fsp().c_str(), args.c_str()));
      line("else");
      // Unlike the two-operand functions, this one takes values and returns its result through o,
      // so FPSCR is the one slot it is listed as changing. The destination is assigned below if ok
      // is true, and otherwise keeps its old value.
      ctx_call(fmt("ok = ppc_fmadd(ctx, %s, &o);", args.c_str()), {kFpscr});
      line("if (ok) { " + done + " }");
      break;
    }
    // The result is an integer bit pattern, so o is a uint64_t and is moved into the register by
    // q_f64 without a numeric conversion. The z form rounds toward zero.
    case Op::kFctiw: case Op::kFctiwz: {
      const char* tz = in.op == Op::kFctiwz ? "true" : "false";
      line("uint64_t o; bool ok;");
      line(fmt("if (qf::fctiw(%s, %s, %s, o)) [[likely]] ok = true;", fsw().c_str(), F(b).c_str(), tz));
      line("else");
      ctx_call(fmt("ok = ppc_fctiw(ctx, %s, %s, &o);", F(b).c_str(), tz), {kFpscr});
      line(fmt("if (ok) %s = q_f64(o);", FW(d).c_str()));
      break;
    }
    // There is no inline form for the two estimates; they call the support function each time.
    // fres is single precision and fills both halves, while frsqrte writes the first half alone.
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
    // The ordered and unordered compares share the inline form and differ in the last argument of
    // the fallback. They write no FP register and have no record form, so they skip the tail.
    case Op::kFcmpu: case Op::kFcmpo:
      fast_or_call(fmt("qf::fcmp(%s, %s, %u, %s, %s)", fsp().c_str(), crw().c_str(), in.crfd(), F(a).c_str(), F(b).c_str()),
                   fmt("ppc_fcmp(ctx, %u, %s, %s, %s);", in.crfd(), F(a).c_str(), F(b).c_str(),
                       in.op == Op::kFcmpo ? "true" : "false"),
                   {kCr, kFpscr});
      return;
    case Op::kFmr: line(FW(d) + " = " + F(b) + ";"); break;
    // The host's negate and absolute value change only the sign bit, NaN payloads included.
    case Op::kFneg: line(fmt("%s = -%s;", FW(d).c_str(), F(b).c_str())); break;
    case Op::kFabs: line(fmt("%s = std::fabs(%s);", FW(d).c_str(), F(b).c_str())); break;
    case Op::kFnabs: line(fmt("%s = -std::fabs(%s);", FW(d).c_str(), F(b).c_str())); break;
    case Op::kFsel:
      // A NaN in a fails the comparison and selects b, while -0.0 passes it and selects c, as the
      // instruction requires.
      line(fmt("%s = %s >= 0.0 ? %s : %s;", FW(d).c_str(), F(a).c_str(), F(c).c_str(), F(b).c_str()));
      break;
    case Op::kMffs: {
      std::string f = fss();
      // FPSCR goes into the low word under a fixed high word: 0x00000004 becomes
      // 0xFFF8000000000004.
      line(fmt("%s = q_f64(0xFFF8000000000000ull | %s);", FW(d).c_str(), f.c_str()));
      break;
    }
    case Op::kMtfsf: {
      fss();
      uint32_t mask = 0;
      // Each FM bit, starting from the highest, opens one four-bit field of FPSCR. With fm 0x81, i
      // = 0 adds 0xF0000000 and i = 7 adds 0xF, so the mask is 0xF000000F.
      for (int i = 0; i < 8; ++i) if (in.fm() & (0x80u >> i)) mask |= 0xF0000000u >> (4 * i);
      // Bits outside the mask keep their value. summary() comes after the merge so that it works
      // on the new bits.
      line(fmt("%s = (%s & ~%s) | ((uint32_t)q_bits(%s) & %s); zarn::fpu::summary(%s);", fsw().c_str(), fs().c_str(),
               hex(mask).c_str(), F(b).c_str(), hex(mask).c_str(), fs().c_str()));
      break;
    }
    case Op::kMtfsfi: {
      fss();
      // Field 0 is the most significant. With crfd 2 and imm 5, sh is 20, so 0x00F00000 is cleared
      // and 0x00500000 set.
      uint32_t sh = 28 - 4 * in.crfd(), imm = (in.word >> 12) & 0xF;
      line(fmt("%s = (%s & ~(0xFu << %u)) | (%uu << %u); zarn::fpu::summary(%s);", fsw().c_str(), fs().c_str(), sh, imm,
               sh, fs().c_str()));
      break;
    }
    case Op::kMtfsb0:
      fss();
      // Here d is a bit number counted from the most significant end: 0 names 1u << 31 and 31
      // names 1u << 0.
      line(fmt("%s &= ~(1u << %u); zarn::fpu::summary(%s);", fsw().c_str(), 31 - d, fs().c_str()));
      break;
    case Op::kMtfsb1:
      // Exception bits set FX as a raise does; the other bits are plain settings.
      fss();
      // The choice is made while emitting, since d is a constant. Bit 3 is 0x10000000, inside the
      // mask, and is raised; bit 0 is 0x80000000, outside it, and is simply set.
      if ((1u << (31 - d)) & 0x1FF80700u) line(fmt("zarn::fpu::raise(%s, 1u << %u);", fsw().c_str(), 31 - d));
      else line(fmt("%s |= 1u << %u; zarn::fpu::summary(%s);", fsw().c_str(), 31 - d, fs().c_str()));
      break;
    case Op::kMcrfs: {
      fss();
      uint32_t sh = 28 - 4 * in.crfs();
      // The field must be copied to CR before the next line clears it, or the copy would read
      // zeros.
      cr_field(in.crfd(), fmt("((%s >> %u) & 0xFu)", fs().c_str(), sh));
      // The second mask limits which bits of the copied field are cleared. For field 0, 0xF0000000
      // is cut to 0x90000000, so the two bits 0x60000000 survive.
      line(fmt("%s &= ~((0xFu << %u) & 0x9FF80700u); zarn::fpu::summary(%s);", fsw().c_str(), sh, fs().c_str()));
      return;
    }
    default: break;
  }
  // ea is still in scope here, and the base register changes only once the load or store has been
  // emitted.
  if (upd) line(W(a) + " = ea;");
  // Comes last so that a record form sees the FPSCR this instruction leaves behind.
  fp_record(in);
}

// Emits one paired-single instruction. Arithmetic goes straight to support functions; moves, sign
// changes, merges and selects work on the locals; quantized loads, stores and compares try an
// inline form first and return before the record step.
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
      // A base field of 0 means the value zero, not register 0. The displacement is cast to
      // unsigned so that a negative one works by wraparound: -8 becomes 0xFFFFFFF8, and 0x1000
      // plus that is 0xFF8.
      std::string ea = indexed ? ea_x(*this, in)
                       : a == 0 ? hex(static_cast<uint32_t>(in.psq_d()))
                                : fmt("(%s + %s)", R(a).c_str(), hex(static_cast<uint32_t>(in.psq_d())).c_str());
      line("uint32_t ea = " + ea + ";");
      std::string args = fmt("ea, %s, %u, %s", in.psq_w() ? "true" : "false", in.psq_i(), indexed ? "true" : "false");
      if (load) {
        // The fallback stores this instruction's address in s->pc before calling, and a load lists
        // both halves as changed. The store below passes an empty list because it changes no
        // register.
        fast_or_call(fmt("q_psq_l(s, %s, %s, %s, %s)", mem().c_str(), args.c_str(), FW(d).c_str(), PW(d).c_str()),
                     fmt("s->pc = %s; psq_load(ctx, %u, %s, %s);", p.c_str(), d, args.c_str(), p.c_str()), {fd, pd});
      } else {
        fast_or_call(fmt("q_psq_st(s, %s, %s, %s, %s)", mem_store().c_str(), args.c_str(), F(d).c_str(), P(d).c_str()),
                     fmt("s->pc = %s; psq_store(ctx, %u, %s, %s);", p.c_str(), d, args.c_str(), p.c_str()), {});
      }
      // Leaves before the update below, so the base register keeps its old value when an exception
      // is pending. The mark is later replaced by the write-backs of the block's cached registers,
      // without which the context would be stale on return.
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
    // The four fused forms share one function; its last two arguments select subtraction and
    // negation of the result.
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
      // The digit in the name picks which half of both operands is compared; the rest matches the
      // scalar compare.
      bool first = in.op == Op::kPsCmpu0 || in.op == Op::kPsCmpo0;
      std::string x = first ? F(a) : P(a), y = first ? F(b) : P(b);
      bool ordered = in.op == Op::kPsCmpo0 || in.op == Op::kPsCmpo1;
      fast_or_call(fmt("qf::fcmp(%s, %s, %u, %s, %s)", fsp().c_str(), crw().c_str(), in.crfd(), x.c_str(), y.c_str()),
                   fmt("ppc_fcmp(ctx, %u, %s, %s, %s);", in.crfd(), x.c_str(), y.c_str(), ordered ? "true" : "false"),
                   {kCr, kFpscr});
      return;
    }
    // No temporary is needed even when d equals b, because each half is read only for the same
    // half of the result.
    case Op::kPsMr: line(fmt("%s = %s; %s = %s;", FW(d).c_str(), F(b).c_str(), PW(d).c_str(), P(b).c_str())); break;
    case Op::kPsNeg: case Op::kPsAbs: case Op::kPsNabs: {
      // f is itself a format string, applied once to each half of b.
      const char* f = in.op == Op::kPsNeg ? "-%s" : in.op == Op::kPsAbs ? "std::fabs(%s)" : "-std::fabs(%s)";
      std::string e0 = fmt(f, F(b).c_str()), e1 = fmt(f, P(b).c_str());
      line(fmt("%s = %s; %s = %s;", FW(d).c_str(), e0.c_str(), PW(d).c_str(), e1.c_str()));
      break;
    }
    case Op::kPsMerge00: case Op::kPsMerge01: case Op::kPsMerge10: case Op::kPsMerge11: {
      // The first digit of the name picks the half of a, the second the half of b: merge10 takes
      // a's second half and b's first.
      std::string x = (in.op == Op::kPsMerge00 || in.op == Op::kPsMerge01) ? F(a) : P(a);
      std::string y = (in.op == Op::kPsMerge00 || in.op == Op::kPsMerge10) ? F(b) : P(b);
      // Both values are read before either is written. With d, a and b the same register, merge10
      // swaps the halves; direct assignment would overwrite the first half before it was read.
      line(fmt("double m0 = %s, m1 = %s; %s = m0; %s = m1;", x.c_str(), y.c_str(), FW(d).c_str(), PW(d).c_str()));
      break;
    }
    case Op::kPsSel:
      // Each half is selected by its own half of a: with a holding 1.0 and -1.0, the result is c's
      // first half and b's second.
      line(fmt("double m0 = %s >= 0.0 ? %s : %s;", F(a).c_str(), F(c).c_str(), F(b).c_str()));
      line(fmt("double m1 = %s >= 0.0 ? %s : %s;", P(a).c_str(), P(c).c_str(), P(b).c_str()));
      line(fmt("%s = m0; %s = m1;", FW(d).c_str(), PW(d).c_str()));
      break;
    default: break;
  }
  fp_record(in);
}

}  // namespace quillet::emitter
