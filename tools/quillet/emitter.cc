// Integer, condition-register, SPR, load/store and system instructions; the text helpers.
#include "tools/quillet/emitter.h"

#include <cstdarg>
#include <cstdio>

namespace quillet::emitter {
namespace {

// Bits are numbered the PowerPC way, bit 0 being the most significant. With mb <= me the ones run
// from mb to me (24, 31 gives 0x000000FF); otherwise the run wraps past bit 31 back to bit 0 (28,
// 3 gives 0xF000000F).
uint32_t rot_mask(uint32_t mb, uint32_t me) {
  // me = 31 is split off because it would shift a 32-bit value by 32, which C++ leaves undefined.
  uint32_t a = 0xFFFFFFFFu >> mb, b = me == 31 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (me + 1));
  return mb <= me ? (a & b) : (a | b);
}

// The SPR numbers system() turns into plain assignments; mfspr and mtspr of any other number go to
// unknown(). The range covers the eight GQRs at 912 to 919 and hid2 at 920.
bool inline_spr(uint32_t spr) {
  return spr == 1 || spr == 8 || spr == 9 || spr == 26 || spr == 27 || (spr >= 912 && spr <= 920);
}

// Call this only for a number that inline_spr accepts: the default case turns everything left over
// into a GQR index (914 gives s->gqr[2]), and a number below 912 would wrap to a huge one.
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

}  // namespace

// `digits` is a minimum width, padded with zeros, so hex(0x1F) gives 0x0000001Fu and a wider value
// still prints whole. The u suffix keeps the arithmetic in the emitted code unsigned, where
// wrapping is defined.
std::string hex(uint64_t v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%0*llXu", digits, static_cast<unsigned long long>(v));
  return b;
}
std::string fp_unavailable_exit(const std::string& before, uint32_t addr) {
  const std::string a = hex(addr);
  return "{ " + before + "s->pc = " + a + "; zarn_cpu_fp_unavailable(ctx, " + a + "); return 0; }";
}
std::string h8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
// A result longer than 1023 characters is cut at the buffer's end, so long operand lists must stay
// within that. Strings have to be passed as c_str(), since the arguments are variadic.
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The tests run from the highest range down: kMsr lies above kPs1, so it must be caught before the
// open-ended `n >= kPs1`, and kPs1 before kPs0. Slot 70, for example, is p1, held in s->ps1[1].
// What remains is 32 to 36, with FPSCR as the last alternative.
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
// Slots 37 to 100, both elements of the FPRs; the upper bound keeps out MSR, which sits right
// after them.
bool slot_is_double(int n) { return n >= kPs0 && n < kMsr; }
std::string slot_load(int n) {
  // A freshly read FPSCR has no result class pending, so fpv is reset with it. Otherwise a class
  // left from an earlier result would be merged into the new value at the next store.
  if (n == kFpscr) return "fpscr = s->fpscr; fpv = qf::kNoClass;";
  return slot_local(n) + " = " + slot_ctx(n) + ";";
}
std::string slot_store(int n) {
  // Writing the bare local would lose the class still pending in fpv, so the merged value is
  // stored.
  if (n == kFpscr) return "s->fpscr = qf::settled(fpscr, fpv);";
  return slot_ctx(n) + " = " + slot_local(n) + ";";
}

// Effective address of D-form (displacement) or X-form (indexed) accesses.
std::string ea_d(Emitter& e, const Insn& in) {
  // A base field of 0 means the constant zero, not r0. The sign-extended displacement is added as
  // an unsigned word: -8 becomes 0xFFFFFFF8u, and 0x1000 plus that wraps to 0xFF8.
  if (in.ra() == 0) return hex(static_cast<uint32_t>(in.simm()));
  return fmt("(%s + %s)", e.R(in.ra()).c_str(), hex(static_cast<uint32_t>(in.simm())).c_str());
}
std::string ea_x(Emitter& e, const Insn& in) {
  // Here too a zero rA field stands for no base, and r0 is not noted as used on its account.
  if (in.ra() == 0) return e.R(in.rb());
  return fmt("(%s + %s)", e.R(in.ra()).c_str(), e.R(in.rb()).c_str());
}

// Each operation computes its result into a local `t`, then its XER flags, and only then is rD
// assigned. The order matters because rD may be the same register as rA or rB, and the flag
// expressions still read the operands.
void Emitter::arith(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  std::string ra = R(a), rb = R(b);
  auto tmp = [&](const std::string& expr) { line("uint32_t t = " + expr + ";"); };
  bool oe = in.oe();
  switch (in.op) {
    case Op::kAdd:
      tmp(ra + " + " + rb);
      // Signed addition overflows when both operands differ in sign from the result. 0x7FFFFFFF +
      // 1 gives 0x80000000: both XORs have bit 31 set, so the condition is 1.
      if (oe) set_ov(fmt("((%s ^ t) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str()));
      break;
    case Op::kAddc:
      tmp(ra + " + " + rb);
      // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives 1, which
      // is below 0xFFFFFFFF, so CA is set.
      set_ca("t < " + ra);
      if (oe) set_ov(fmt("((%s ^ t) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str()));
      break;
    case Op::kAdde: case Op::kAddze: case Op::kAddme: case Op::kSubfe: case Op::kSubfze: case Op::kSubfme: {
      // All six forms are x + y + CA. The subtracting ones complement rA, since rB - rA equals ~rA
      // + rB + 1; the second operand is rB, zero for the "ze" forms or all ones for the "me"
      // forms.
      bool sub = in.op == Op::kSubfe || in.op == Op::kSubfze || in.op == Op::kSubfme;
      std::string x = sub ? "(~" + ra + ")" : ra;
      std::string y = (in.op == Op::kAdde || in.op == Op::kSubfe) ? rb
                      : (in.op == Op::kAddze || in.op == Op::kSubfze) ? std::string("0u") : std::string("0xFFFFFFFFu");
      // The sum is made in 64 bits so that bit 32 is the carry out, even when the incoming carry
      // causes it: 0xFFFFFFFF + 0 + 1 gives w = 0x100000000, so t = 0 and CA = 1.
      line(fmt("uint64_t w = (uint64_t)(uint32_t)%s + (uint64_t)%s + ((%s >> 29) & 1u);", x.c_str(), y.c_str(),
               xer().c_str()));
      line("uint32_t t = (uint32_t)w;");
      if (oe) {
        // The signed sum reads the incoming CA as well, so it has to be emitted before set_ca
        // replaces that bit.
        line(fmt("int64_t sw = (int64_t)(int32_t)(uint32_t)%s + (int64_t)(int32_t)(uint32_t)%s + ((%s >> 29) & 1u);",
                 x.c_str(), y.c_str(), xer().c_str()));
      }
      set_ca("(w >> 32) != 0");
      // Overflow means the exact signed sum does not fit 32 bits: 0x7FFFFFFF + 0 + 1 is
      // 2147483648, while t read as signed is -2147483648.
      if (oe) set_ov("sw != (int64_t)(int32_t)t");
      break;
    }
    case Op::kSubf:
      tmp(rb + " - " + ra);
      // A subtraction overflows only when the operands differ in sign and the result's sign
      // differs from that of rB, the minuend.
      if (oe) set_ov(fmt("((%s ^ %s) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str(), rb.c_str()));
      break;
    case Op::kSubfc:
      tmp(rb + " - " + ra);
      // CA after a subtraction means "no borrow", so it is set for equal operands too: 5 - 5 and 5
      // - 3 set it, 3 - 5 clears it.
      set_ca(ra + " <= " + rb);
      if (oe) set_ov(fmt("((%s ^ %s) & (%s ^ t)) >> 31", ra.c_str(), rb.c_str(), rb.c_str()));
      break;
    case Op::kNeg:
      tmp("0u - " + ra);
      // 0x80000000 is the one value whose negation does not fit; it negates to itself.
      if (oe) set_ov(ra + " == 0x80000000u");
      break;
    case Op::kMullw:
      line(fmt("int64_t p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s;", ra.c_str(), rb.c_str()));
      tmp("(uint32_t)p");
      // OV is set when the low word, sign-extended, is not the whole product: 0x10000 * 0x10000 is
      // 0x100000000, so t is 0 and the two differ.
      if (oe) set_ov("p != (int64_t)(int32_t)t");
      break;
    case Op::kMulhw:
      tmp(fmt("(uint32_t)(((int64_t)(int32_t)%s * (int64_t)(int32_t)%s) >> 32)", ra.c_str(), rb.c_str()));
      break;
    case Op::kMulhwu:
      tmp(fmt("(uint32_t)(((uint64_t)%s * (uint64_t)%s) >> 32)", ra.c_str(), rb.c_str()));
      break;
    case Op::kDivw:
      // Both cases are undefined for the host's signed division, so the emitted code tests for
      // them first and never divides then.
      line(fmt("bool bad = %s == 0 || (%s == 0x80000000u && %s == 0xFFFFFFFFu);", rb.c_str(), ra.c_str(), rb.c_str()));
      // In the bad cases the result is the dividend's sign spread over the word: 7 / 0 gives 0,
      // while -5 / 0 and 0x80000000 / -1 give 0xFFFFFFFF.
      tmp(fmt("bad ? (uint32_t)((int32_t)%s >> 31) : (uint32_t)((int32_t)%s / (int32_t)%s)", ra.c_str(), ra.c_str(),
              rb.c_str()));
      if (oe) set_ov("bad");
      break;
    case Op::kDivwu:
      // The zero test keeps the host from dividing by zero; the result is then 0.
      tmp(fmt("%s == 0 ? 0u : %s / %s", rb.c_str(), ra.c_str(), rb.c_str()));
      if (oe) set_ov(rb + " == 0");
      break;
    default:
      break;
  }
  line(W(d) + " = t;");
  // This follows set_ov on purpose: record() passes XER to the compare, and it must be the XER
  // this instruction has already updated.
  if (in.rc()) record("t");
}

// The rD field holds the source here and rA is the destination. Most forms only fill in `v` and
// share the tail; the algebraic right shifts also set CA, so they emit everything themselves and
// return.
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
    // The narrowing cast drops the upper bits and the widening one repeats the sign: 0x00000080
    // becomes 0xFFFFFF80.
    case Op::kExtsb: v = "(uint32_t)(int32_t)(int8_t)" + rs; break;
    case Op::kExtsh: v = "(uint32_t)(int32_t)(int16_t)" + rs; break;
    // __builtin_clz is undefined for 0, so that input gets its 32 from the conditional.
    case Op::kCntlzw: v = rs + " ? (uint32_t)__builtin_clz(" + rs + ") : 32u"; break;
    // The shift amount is six bits and 32 to 63 give 0: a 64-bit host shift does exactly that.
    case Op::kSlw: v = fmt("(uint32_t)((uint64_t)%s << (%s & 63u))", rs.c_str(), rb.c_str()); break;
    case Op::kSrw: v = fmt("(uint32_t)((uint64_t)%s >> (%s & 63u))", rs.c_str(), rb.c_str()); break;
    case Op::kSraw:
      line(fmt("uint32_t n = %s & 63u;", rb.c_str()));
      // Widening to 64 bits first keeps counts of 32 to 63 defined; they leave only copies of the
      // sign bit.
      line(fmt("uint32_t t = (uint32_t)((int64_t)(int32_t)%s >> n);", rs.c_str()));
      // CA is set when a negative source loses one bits: -5 >> 1 sets it, -4 >> 1 does not. `n >=
      // 32u` comes first so that `1u << n` is evaluated only for counts it is defined for. The
      // line precedes the write to rA, which may be the source register.
      set_ca(fmt("(int32_t)%s < 0 && (n >= 32u || (%s & ((1u << n) - 1u)) != 0)", rs.c_str(), rs.c_str()));
      line(W(a) + " = t;");
      if (in.rc()) record("t");
      return;
    case Op::kSrawi: {
      // For srawi the rB field is the shift count itself, known at translation time, not a
      // register number.
      uint32_t n = in.rb();
      line(fmt("uint32_t t = (uint32_t)((int32_t)%s >> %u);", rs.c_str(), n));
      // A shift by 0 drops no bits, so CA is cleared whatever the sign.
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

// The switch only describes the access: width in bytes, direction, addressing form, sign
// extension, byte order and base update. One shared tail then emits it. An opcode without a case
// would come out as a plain word load with a displacement.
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
  // The address is fixed in a local before anything is assigned, because a load may overwrite its
  // own base or index register, and the update forms need the value again.
  line("uint32_t ea = " + (indexed ? ea_x(*this, in) : ea_d(*this, in)) + ";");
  if (store) {
    std::string v = R(d);
    // The swap is applied to the value on its way to q_st and, for loads below, to what q_ld
    // returned: 0x11223344 is exchanged with 0x44332211. A halfword is widened back to 32 bits
    // after its swap.
    if (reversed) v = width == 4 ? "__builtin_bswap32(" + v + ")" : "(uint32_t)__builtin_bswap16((uint16_t)" + v + ")";
    line(fmt("q_st%d(ctx, %s, ea, %s, %s);", width * 8, mem_store().c_str(), v.c_str(), p.c_str()));
  } else {
    std::string v = fmt("q_ld%d(ctx, %s, ea, %s)", width * 8, mem().c_str(), p.c_str());
    if (reversed) v = width == 4 ? "__builtin_bswap32(" + v + ")" : "(uint32_t)__builtin_bswap16((uint16_t)" + v + ")";
    if (algebraic) v = "(uint32_t)(int32_t)(int16_t)" + v;
    line(W(d) + " = " + v + ";");
  }
  // The base is updated after the access, so a store of the base register itself stores its old
  // value. stwu r1, -16(r1) with r1 = 0x1000 writes 0x1000 at 0xFF0, then sets r1 to 0xFF0.
  if (update) line(W(a) + " = ea;");
}

// lswi, lswx, stswi, stswx: bytes between memory and the registers from rD (rS) up, wrapping
// from r31 to r0. lswi and stswi move NB bytes (32 for NB = 0), the indexed forms XER's byte
// count (0 moves nothing), so they name every register and load only those the count reaches.
void Emitter::strings(const Insn& in) {
  const bool load = in.op == Op::kLswi || in.op == Op::kLswx;
  const bool indexed = in.op == Op::kLswx || in.op == Op::kStswx;
  const uint32_t first = in.rd(), a = in.ra();
  const std::string p = pc();
  line("uint32_t ea = " + (indexed ? ea_x(*this, in) : a ? R(a) : std::string("0u")) + ";");
  // The upper bound when the count is known only at run time: seven bits allow up to 127 bytes,
  // which reach all 32 registers.
  uint32_t regs = 32;
  if (indexed) {
    line(fmt("uint32_t n = %s & 0x7Fu;", xer().c_str()));
  } else {
    const uint32_t nb = in.rb() ? in.rb() : 32;
    line(fmt("const uint32_t n = %uu;", nb));
    // Rounded up, since a partly filled last word still takes a register: 5 bytes need 2.
    regs = (nb + 3) / 4;
  }
  // Register numbers wrap modulo 32: starting at r30, k = 3 is r1.
  auto reg = [&](uint32_t k) { return (first + k) & 31; };
  if (!load) {
    std::string words;
    for (uint32_t k = 0; k < regs; ++k) words += (k ? ", " : "") + R(reg(k));
    line(fmt("const uint32_t w[%u] = {%s};", regs, words.c_str()));
    line(fmt("q_stsw(ctx, %s, ea, n, w, %s);", mem_store().c_str(), p.c_str()));
    return;
  }
  // A string load may not overwrite its own address registers, so the emitted test asks whether
  // the registers the count reaches include rA or, in the indexed form, rB.
  std::string invalid = fmt("q_string_covers(%u, (n + 3) / 4, %u)", first, a);
  if (indexed) invalid += fmt(" || q_string_covers(%u, (n + 3) / 4, %u)", first, in.rb());
  // The test comes before the load, so no register has changed when the exception is raised. The
  // store mark puts the block's cached slots back into the context first.
  line(fmt("if (%s) { %s s->pc = %s; zarn_cpu_program_exception(ctx, kProgramIllegal, %s); return 0; }", invalid.c_str(),
           kStoreMark, p.c_str(), p.c_str()));
  line(fmt("uint32_t w[%u];", regs));
  line(fmt("q_lsw(ctx, %s, ea, n, w, %s);", mem().c_str(), p.c_str()));
  for (uint32_t k = 0; k < regs; ++k) {
    std::string set = W(reg(k)) + " = w[" + std::to_string(k) + "];";
    // With a run-time count a register is assigned only if the count reaches into its word: n = 5
    // sets k = 0 and 1 but not 2, as 5 > 8 fails. W() notes the register as used as well as
    // written, so one left unassigned is written back with its old value.
    line(indexed ? fmt("if (n > %uu) %s", 4 * k, set.c_str()) : set);
  }
}

// Integer arithmetic and logic with an immediate operand.
void Emitter::immediate(const Insn& in) {
  // For the arithmetic forms rD is the destination and rA the source; the and, or and xor forms
  // swap these roles.
  const uint32_t d = in.rd(), a = in.ra();
  switch (in.op) {
    case Op::kAddi:
      // A zero rA field means no register operand, so the statement just loads the constant. addis
      // below follows the same rule; addic, subfic and mulli read r0 like any other register.
      line(W(d) + " = " + (a ? R(a) + " + " : std::string()) + hex(static_cast<uint32_t>(in.simm())) + ";");
      break;
    case Op::kAddis:
      line(W(d) + " = " + (a ? R(a) + " + " : std::string()) + hex(static_cast<uint32_t>(in.simm()) << 16) + ";");
      break;
    case Op::kAddic: case Op::kAddicRc:
      line(fmt("uint32_t t = %s + %s;", R(a).c_str(), hex(static_cast<uint32_t>(in.simm())).c_str()));
      // CA compares the sum with the old rA, so it must be computed before rD, possibly the same
      // register, is assigned.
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
      // Multiplying in 64 bits avoids signed overflow on the host; the cast keeps the low word.
      line(fmt("%s = (uint32_t)((int64_t)(int32_t)%s * %d);", W(d).c_str(), R(a).c_str(), in.simm()));
      break;
    case Op::kAndi: case Op::kAndis:
      line(fmt("uint32_t t = %s & %s;", R(d).c_str(), hex(in.op == Op::kAndi ? in.uimm() : in.uimm() << 16).c_str()));
      line(W(a) + " = t;");
      // These two have no form without the CR0 update, so the record does not depend on rc().
      record("t");
      break;
    case Op::kOri: case Op::kOris: case Op::kXori: case Op::kXoris: {
      uint32_t imm = (in.op == Op::kOri || in.op == Op::kXori) ? in.uimm() : in.uimm() << 16;
      // Only a zero immediate onto the same register can be dropped. With different registers, ori
      // rA, rS, 0 is still a move.
      if (imm == 0 && d == a) break;  // no-operation
      const char* o = (in.op == Op::kOri || in.op == Op::kOris) ? "|" : "^";
      line(fmt("%s = %s %s %s;", W(a).c_str(), R(d).c_str(), o, hex(imm).c_str()));
      break;
    }
    default: break;
  }
}

// The rotate-and-mask forms, with the shifts they spell written as shifts.
void Emitter::rotate(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  // The field rc_reg() reads is the mask's first bit in these forms, me() its last.
  uint32_t mask = rot_mask(in.rc_reg(), in.me());
  std::string rot;
  if (in.op == Op::kRlwnm) {
    // The count is known only at run time, and its low five bits are used.
    rot = fmt("std::rotl(%s, (int)(%s & 31u))", R(d).c_str(), R(b).c_str());
  } else if (b == 0) {
    // Zero has to be settled before the shift tests below, as `32 - b` would make them shift by
    // 32.
    rot = R(d);
  } else if (mask == (0xFFFFFFFFu << b) && in.op == Op::kRlwinm) {
    // Rotating left and clearing the low b bits is a left shift: b = 4 with mask 0xFFFFFFF0 is a
    // shift left by 4.
    rot = fmt("(%s << %u)", R(d).c_str(), b);  // slwi
  } else if (mask == (0xFFFFFFFFu >> (32 - b)) && in.op == Op::kRlwinm) {
    // Rotating left by b and keeping the low b bits is a right shift by 32 - b: b = 24 with mask
    // 0x00FFFFFF is a shift right by 8.
    rot = fmt("(%s >> %u)", R(d).c_str(), 32 - b);  // srwi
  } else {
    rot = fmt("std::rotl(%s, %u)", R(d).c_str(), b);
  }
  if (in.op == Op::kRlwimi) {
    // The insert form alone also reads rA, whose bits outside the mask survive.
    line(fmt("uint32_t t = (%s & %s) | (%s & %s);", rot.c_str(), hex(mask).c_str(), R(a).c_str(), hex(~mask).c_str()));
  } else if (mask == 0xFFFFFFFFu) {
    line(fmt("uint32_t t = %s;", rot.c_str()));
  } else {
    line(fmt("uint32_t t = %s & %s;", rot.c_str(), hex(mask).c_str()));
  }
  line(W(a) + " = t;");
  if (in.rc()) record("t");
}

// Integer compares into a CR field.
void Emitter::compare(const Insn& in) {
  const uint32_t a = in.ra(), b = in.rb();
  switch (in.op) {
    case Op::kCmpi:
      // cmpi sign-extends its immediate and cmpli zero-extends it: 0xFFFF is compared as
      // 0xFFFFFFFF here and as 0x0000FFFF there.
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
    default: break;
  }
}

// Moves to and from CR and the CR-bit logic.
void Emitter::cr_ops(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  switch (in.op) {
    case Op::kMfcr: line(W(d) + " = " + cr() + ";"); break;
    case Op::kMtcrf: {
      uint32_t mask = 0;
      // Each of the eight mask bits grows into the four bits of its CR field, field 0 on top: 0x81
      // becomes 0xF000000F.
      for (int i = 0; i < 8; ++i) if (in.crm() & (0x80u >> i)) mask |= 0xF0000000u >> (4 * i);
      if (mask == 0xFFFFFFFFu) line(crw() + " = " + R(d) + ";");
      else line(fmt("%s = (%s & %s) | (%s & %s);", crw().c_str(), cr().c_str(), hex(~mask).c_str(), R(d).c_str(), hex(mask).c_str()));
      break;
    }
    case Op::kMcrf:
      // Field 0 is the top nibble, so the shift goes from 28 for field 0 down to 0 for field 7.
      cr_field(in.crfd(), fmt("((%s >> %u) & 0xFu)", cr().c_str(), 28 - 4 * in.crfs()));
      break;
    case Op::kMcrxr:
      // The four top XER bits are copied before the next line clears them.
      cr_field(in.crfd(), fmt("(%s >> 28)", xer().c_str()));
      line(xerw() + " &= 0x0FFFFFFFu;");
      break;
    case Op::kCrand: case Op::kCrandc: case Op::kCreqv: case Op::kCrnand: case Op::kCrnor: case Op::kCror:
    case Op::kCrorc: case Op::kCrxor: {
      const char* op = in.op == Op::kCrand ? "x & y" : in.op == Op::kCrandc ? "x & ~y" : in.op == Op::kCreqv ? "~(x ^ y)"
                     : in.op == Op::kCrnand ? "~(x & y)" : in.op == Op::kCrnor ? "~(x | y)" : in.op == Op::kCror ? "x | y"
                     : in.op == Op::kCrorc ? "x | ~y" : "x ^ y";
      if (in.op == Op::kCrxor && a == b && a == d) {  // crclr
        // A bit XORed with itself is 0, so no source bit has to be read.
        line(fmt("%s &= ~%s;", crw().c_str(), hex(1u << (31 - d)).c_str()));
        break;
      }
      // Both source bits are copied out before CR is written, as the target may be one of them. CR
      // bit 0 is the most significant, hence 31 - a.
      line(fmt("uint32_t x = (%s >> %u) & 1u, y = (%s >> %u) & 1u;", cr().c_str(), 31 - a, cr().c_str(), 31 - b));
      // The complementing operators set the upper 31 bits as well, so the result is cut to one bit
      // before it is shifted into place.
      line(fmt("%s = (%s & ~%s) | (((%s) & 1u) << %u);", crw().c_str(), cr().c_str(), hex(1u << (31 - d)).c_str(), op, 31 - d));
      break;
    }
    default: break;
  }
}

// SPRs, MSR, the time base, traps, system calls, rfi and the barriers.
void Emitter::system(const Insn& in) {
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  const std::string p = pc();
  switch (in.op) {
    case Op::kMfspr:
      if (!inline_spr(in.spr())) { unknown(in); break; }
      // XER, LR and CTR live in host locals, so they go through the accessors that note their use;
      // reading the context field could give a stale value. The other inline SPRs have no slot and
      // are accessed in the context directly.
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
    // The MSR slot is never marked written, so the context is assigned here directly. The local is
    // refreshed at once, because later FP availability tests in the block read it.
    case Op::kMtmsr: line("s->msr = " + R(d) + "; " + msr() + " = s->msr;"); break;
    case Op::kMftb:
      line(fmt("s->pc = %s; %s = ppc_mftb(ctx, %u, %s);", p.c_str(), W(d).c_str(), in.spr(), p.c_str()));
      // The call can leave an exception pending; the block then writes its slots back and leaves
      // instead of going on.
      line(fmt("if (s->pending_exceptions) { %s return 0; }", kStoreMark));
      break;
    case Op::kTwi: case Op::kTw:
      // The rD field carries the trap condition here, so `d` goes in as a number, not as a
      // register.
      line(fmt("if (ppc_trap(%u, %s, %s)) { %s s->pc = %s; zarn_cpu_program_exception(ctx, 0x20000u, %s); return 0; }", d,
               R(a).c_str(), in.op == Op::kTwi ? hex(static_cast<uint32_t>(in.simm())).c_str() : R(b).c_str(), kStoreMark,
               p.c_str(), p.c_str()));
      break;
    // sc and rfi end the chunk: exit_line writes the cached slots back before the call and returns
    // 0 after it.
    case Op::kSc: exit_line(fmt("s->pc = %s; ppc_sc(ctx, %s);", p.c_str(), p.c_str())); break;
    case Op::kRfi: exit_line(fmt("s->pc = %s; ppc_rfi(ctx, %s);", p.c_str(), p.c_str())); break;
    case Op::kSync: case Op::kIsync: case Op::kEieio: line("ppc_sync();"); break;
    default: break;
  }
}

// Cache-block operations, load and store multiple, and the reservation pair.
void Emitter::cache_and_atomic(const Insn& in) {
  const uint32_t d = in.rd();
  const std::string p = pc();
  switch (in.op) {
    // The touch hints change no guest state, so nothing is emitted for them.
    case Op::kDcbt: case Op::kDcbtst: break;
    case Op::kDcbz:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("q_dcbz(ctx, %s, ea, %s);", mem_store().c_str(), p.c_str()));
      break;
    case Op::kDcbzL:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("s->pc = %s; zarn_cpu_dcbz_l(ctx, ea, %s);", p.c_str(), p.c_str()));
      line(fmt("if (s->pending_exceptions) { %s return 0; }", kStoreMark));
      break;
    case Op::kLmw: case Op::kStmw: {
      line("uint32_t ea = " + ea_d(*this, in) + ";");
      // One word per register from rD to r31: rD = 29 uses ea, ea + 4 and ea + 8. The address
      // stays in its own local, so loading over the base register does not move the later words.
      for (uint32_t r = d, k = 0; r < 32; ++r, ++k) {
        if (in.op == Op::kLmw) {
          line(fmt("%s = q_ld32(ctx, %s, ea + %uu, %s);", W(r).c_str(), mem().c_str(), k * 4, p.c_str()));
        } else {
          line(fmt("q_st32(ctx, %s, ea + %uu, %s, %s);", mem_store().c_str(), k * 4, R(r).c_str(), p.c_str()));
        }
      }
      break;
    }
    case Op::kLwarx:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("%s = q_lwarx(ctx, %s, ea, %s);", W(d).c_str(), mem().c_str(), p.c_str()));
      break;
    case Op::kStwcx:
      line("uint32_t ea = " + ea_x(*this, in) + ";");
      line(fmt("uint32_t ok = q_stwcx(ctx, %s, ea, %s, %s);", mem_store().c_str(), R(d).c_str(), p.c_str()));
      // CR0 gets 2 (equal) when the store was done and 0 when not, plus the top XER bit, the
      // summary overflow, in its lowest bit.
      cr_field(0, fmt("((ok ? 2u : 0u) | (%s >> 31))", xer().c_str()));
      break;
    default: break;
  }
}

// One guest instruction as a braced statement; each group of opcodes has its own emitter.
void Emitter::insn(const Insn& in) {
  // Set before any group emitter runs, because pc() formats this address into the emitted calls.
  cur_ = in.addr;
  const uint32_t d = in.rd(), a = in.ra(), b = in.rb();
  // The braces give each instruction its own scope, so names such as `t`, `ea` and `n` can recur
  // throughout a block.
  out += "  {\n";
  switch (in.op) {
    case Op::kAddi: case Op::kAddis: case Op::kAddic: case Op::kAddicRc: case Op::kSubfic: case Op::kMulli:
    case Op::kAndi: case Op::kAndis: case Op::kOri: case Op::kOris: case Op::kXori: case Op::kXoris:
      immediate(in);
      break;
    case Op::kRlwinm: case Op::kRlwnm: case Op::kRlwimi:
      rotate(in);
      break;
    case Op::kCmpi: case Op::kCmpli: case Op::kCmp: case Op::kCmpl:
      compare(in);
      break;
    case Op::kAdd: case Op::kAddc: case Op::kAdde: case Op::kAddze: case Op::kAddme: case Op::kSubf:
    case Op::kSubfc: case Op::kSubfe: case Op::kSubfze: case Op::kSubfme: case Op::kNeg: case Op::kMullw:
    case Op::kMulhw: case Op::kMulhwu: case Op::kDivw: case Op::kDivwu:
      arith(in);
      break;
    case Op::kAnd: case Op::kAndc: case Op::kOr: case Op::kOrc: case Op::kXor: case Op::kNand: case Op::kNor:
    case Op::kEqv: case Op::kExtsb: case Op::kExtsh: case Op::kCntlzw: case Op::kSlw: case Op::kSrw:
    case Op::kSraw: case Op::kSrawi:
      // Without the record bit this changes nothing and leaves an empty block; with it, CR0 must
      // still be set, so it goes on to logic().
      if (in.op == Op::kOr && d == b && d == a && !in.rc()) break;  // mr rX, rX
      logic(in);
      break;
    case Op::kMfcr: case Op::kMtcrf: case Op::kMcrf: case Op::kMcrxr: case Op::kCrand: case Op::kCrandc:
    case Op::kCreqv: case Op::kCrnand: case Op::kCrnor: case Op::kCror: case Op::kCrorc: case Op::kCrxor:
      cr_ops(in);
      break;
    case Op::kMfspr: case Op::kMtspr: case Op::kMfmsr: case Op::kMtmsr: case Op::kMftb: case Op::kTwi: case Op::kTw:
    case Op::kSc: case Op::kRfi: case Op::kSync: case Op::kIsync: case Op::kEieio:
      system(in);
      break;
    case Op::kDcbt: case Op::kDcbtst: case Op::kDcbz: case Op::kDcbzL: case Op::kLmw: case Op::kStmw:
    case Op::kLwarx: case Op::kStwcx:
      cache_and_atomic(in);
      break;
    case Op::kLswi: case Op::kLswx: case Op::kStswi: case Op::kStswx:
      strings(in);
      break;
    case Op::kCacheOp: case Op::kUnknown:
      unknown(in);
      break;
    default:
      // This relies on the order of Op's enumerators: whatever lies between kLwz and kSthu and has
      // no case above is treated as a load or store by memory().
      if (in.op >= Op::kLwz && in.op <= Op::kSthu) { memory(in); break; }
      switch (in.op) {
        case Op::kLwzx: case Op::kLwzux: case Op::kLbzx: case Op::kLbzux: case Op::kLhzx: case Op::kLhzux:
        case Op::kLhax: case Op::kLhaux: case Op::kStwx: case Op::kStwux: case Op::kStbx: case Op::kStbux:
        case Op::kSthx: case Op::kSthux: case Op::kLwbrx: case Op::kLhbrx: case Op::kStwbrx: case Op::kSthbrx:
          memory(in);
          break;
        default:
          // Another test by enumerator order, made before is_fp() so that the paired-single range
          // goes to ps(). An opcode that matches neither leaves the chunk through unknown().
          if (in.op >= Op::kPsqL && in.op <= Op::kPsNmadd && in.op != Op::kDcbzL) ps(in);
          else if (is_fp(in.op)) fp(in);
          else unknown(in);
      }
  }
  out += "  }\n";
}

}  // namespace quillet::emitter
