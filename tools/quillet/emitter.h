// The instruction emitter behind emit.cc: the C++ statements of each guest instruction in a
// block, with the context slots the block keeps in host locals. Internal to the translator.
#pragma once
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "tools/quillet/decode.h"

namespace quillet::emitter {

// Context slots a block keeps in host locals: the GPRs, CR, XER, LR, CTR, FPSCR and both
// elements of the FPRs. MSR is read only: the FP availability tests read a copy, which mtmsr
// keeps current.
constexpr int kCr = 32, kXer = 33, kLr = 34, kCtr = 35, kFpscr = 36, kPs0 = 37, kPs1 = kPs0 + 32,
              kMsr = kPs1 + 32, kSlots = kMsr + 1;
// Stands in the emitted text for "write the block's changed slots back"; replaced once the
// whole block is known.
const char* const kStoreMark = "\x01";

std::string hex(uint64_t v, int digits = 8);  // 0x%0*llXu: a C++ unsigned literal
std::string h8(uint32_t v);   // %08X
std::string fmt(const char* f, ...);

// The exit of an FP instruction at `addr` while MSR.FP is clear: `before` (the write-backs,
// with their separator), the PC, the FP-unavailable exception raised, out of the chunk.
std::string fp_unavailable_exit(const std::string& before, uint32_t addr);

// A slot's host local and its context field.
struct SlotNames {
  std::string local, field;
};
SlotNames slot_names(int n);
std::string slot_ctx(int n);
std::string slot_local(int n);
bool slot_is_double(int n);
// Reading a slot into its local and writing it back. FPSCR's local leaves the result class of
// the last inline result pending in `fpv` (zarn::fpu::fast::settled).
std::string slot_load(int n);
std::string slot_store(int n);

// Emits the statements of instructions, tracking which context slots the code touches.
class Emitter {
 public:
  std::bitset<kSlots> used, written;
  std::string out;

  std::string R(uint32_t n) { used.set(n); return fmt("r%u", n); }
  std::string W(uint32_t n) { used.set(n); written.set(n); return fmt("r%u", n); }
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
  // FPSCR for the inline forms, which leave their result class pending.
  std::string fsp() { fsw(); return "fpscr, fpv"; }
  // FPSCR with the pending class merged, for code that reads or replaces FPRF.
  std::string fss() {
    line("qf::settle(fpscr, fpv);");
    return fsw();
  }
  std::string F(uint32_t n) { used.set(kPs0 + n); return fmt("f%u", n); }
  std::string FW(uint32_t n) { used.set(kPs0 + n); written.set(kPs0 + n); return fmt("f%u", n); }
  std::string P(uint32_t n) { used.set(kPs1 + n); return fmt("p%u", n); }
  std::string PW(uint32_t n) { used.set(kPs1 + n); written.set(kPs1 + n); return fmt("p%u", n); }
  // The code uses the inline memory paths (`qm`), for stores too: the block's entry reads what
  // they test. Code names `qm` only through mem() and mem_store(), which note it.
  bool uses_qm = false, stores_qm = false;
  std::string mem() { uses_qm = true; return "qm"; }
  std::string mem_store() { stores_qm = true; return mem(); }
  void line(const std::string& s) { out += "  " + s + "\n"; }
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
    line("if (!(" + msr() + " & 0x2000u)) " + fp_unavailable_exit(kStoreMark + std::string(" "), in.addr));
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
      reload += " " + slot_load(n);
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
  void immediate(const Insn& in);
  void rotate(const Insn& in);
  void compare(const Insn& in);
  void cr_ops(const Insn& in);
  void system(const Insn& in);
  void cache_and_atomic(const Insn& in);
  void arith(const Insn& in);
  void logic(const Insn& in);
  void memory(const Insn& in);
  void strings(const Insn& in);
  void fp(const Insn& in);
  void ps(const Insn& in);
};

// Effective address of D-form (displacement) or X-form (indexed) accesses.
std::string ea_d(Emitter& e, const Insn& in);
std::string ea_x(Emitter& e, const Insn& in);

}  // namespace quillet::emitter
