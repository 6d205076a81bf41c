/*
 * Spots guest code that is only waiting and moves emulated time forward instead of letting it
 * spin. For polling loops, busywait_check has analyse_busy_loop prove that an iteration stores
 * nothing and carries no register state over, then has busy_loop_still_waiting try one iteration
 * on copied registers before each skip. Verdicts are kept in bitmaps in os.busy, which
 * busywait_enable must create first. For threads that yield repeatedly, yield_thread_native
 * compares each yield with a snapshot of the last one and uses a write watch to learn whether
 * anything was stored between them.
 */
#include "runtime/os/busy_wait.h"

#include <bit>
#include <cinttypes>

#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/os/idle.h"
#include "runtime/os/natives.h"
#include "runtime/os/os.h"
#include "runtime/os/scheduler.h"
#include "runtime/ppc/big_endian.h"
#include "runtime/ppc/instruction.h"

namespace zarn::os {

namespace {

constexpr uint32_t kScanWords = 24;
// Compared with branch - head, a multiple of four, so the largest accepted distance is 92 bytes,
// which is 24 instructions.
constexpr uint32_t kMaxLoopBytes = 95;
// How far before the queried address the loop head may lie, since the check can be asked about an
// address in mid-loop.
constexpr uint32_t kBackWindow = 96;
constexpr uint32_t kMaxLoops = 128;
constexpr uint32_t kMaxLoads = 8;
// Includes the closing blr, so a called function has at most seven other instructions.
constexpr uint32_t kCalleeWords = 8;
constexpr uint64_t kLrBit = uint64_t{1} << 40;

using ppc::kBlr;
int32_t sext16(uint32_t w) { return ppc::simm(w); }
uint32_t branch_target_b(uint32_t pc, uint32_t w) { return ppc::branch_target(pc, w); }
uint32_t branch_target_bc(uint32_t pc, uint32_t w) { return ppc::bc_target(pc, w); }
bool in_first_24mib(uint32_t a) { return cpu::mirror_offset(a, 1, cpu::kConsoleRamSize).has_value(); }
// Mask bits count from the most significant end. When mb is above me the mask wraps: mb 24, me 31
// gives 0xFF, while mb 31, me 0 gives 0x80000001.
uint32_t rot_mask(uint32_t mb, uint32_t me) {
  uint32_t m1 = 0xFFFFFFFFu >> mb, m2 = 0xFFFFFFFFu << (31 - me);
  return mb <= me ? (m1 & m2) : (m1 | m2);
}

// Register-usage analysis shared by a loop and the functions it calls.
struct Analysis {
  // Bits 0 to 31 are the general registers, 32 to 39 the condition fields and 40 the link
  // register. A bit in both sets is state passed from one iteration to the next.
  uint64_t written = 0, read_first = 0;
  // A set bit means value[r] is known from instructions inside the loop; without the bit, value[r]
  // has no meaning.
  uint32_t constant = 0;
  uint32_t value[32] = {};
  uint32_t loads = 0;

  void read(uint32_t bit) {
    uint64_t b = uint64_t{1} << bit;
    if (!(written & b)) read_first |= b;
  }
  // Any write drops the known constant, so set_const has to come after write.
  void write(uint32_t bit) {
    written |= uint64_t{1} << bit;
    if (bit < 32) constant &= ~(1u << bit);
  }
  void set_const(uint32_t r, uint32_t v) {
    constant |= 1u << r;
    value[r] = v;
  }
  bool is_const(uint32_t r) const { return (constant >> r) & 1; }
  bool was_written(uint32_t r) const { return (written >> r) & 1; }

  // base: register or 0; index: register, or -1 for a displacement.
  bool note_load(uint32_t base, int index, int32_t disp) {
    if (++loads > kMaxLoads) return false;
    bool base_written = base != 0 && was_written(base);
    bool index_written = index >= 0 && was_written(uint32_t(index));
    // Registers not written so far keep the address the same in each iteration, because a later
    // write to them gets the loop refused. Whether that address is in RAM is tested when the
    // iteration is tried.
    if (!base_written && !index_written) return true;
    uint32_t a;
    if (base == 0) a = 0;
    else if (is_const(base)) a = value[base];
    else return false;
    if (index < 0) a += uint32_t(disp);
    else if (is_const(uint32_t(index))) a += value[index];
    else return false;
    // An address computed in the loop must be a known constant in console RAM: 0x80000000 from
    // addis with displacement 0x30D8 tests 0x800030D8.
    return in_first_24mib(a);
  }

  // Accepts one non-branch instruction and records its register use.
  bool classify(uint32_t w) {
    // In the rotate and logical instructions the d field is the source and the a field the
    // destination, so those cases read d and write a.
    uint32_t op = ppc::opcode(w), d = ppc::rd(w), a = ppc::ra(w), b = ppc::rb(w);
    bool rc = w & 1;
    auto cr0 = [&] { if (rc) write(32); };
    switch (op) {
      case 7: read(a); write(d); return true;                       // mulli
      case 10: case 11: read(a); write(32 + ((w >> 23) & 7)); return true;  // cmpli, cmpi
      case 14: case 15: {                                           // addi, addis
        uint32_t imm = op == 14 ? uint32_t(sext16(w)) : (w & 0xFFFF) << 16;
        // Register field 0 means the number zero here. Constants build up in steps: addis
        // r3,0,0x8000 and then addi r3,r3,0x1200 leave 0x80001200 in r3. This is decided before
        // write(d), which would clear the bit when d and a are the same.
        bool known = a == 0 || (was_written(a) && is_const(a));
        uint32_t base = a == 0 ? 0 : value[a];
        if (a) read(a);
        write(d);
        if (known) set_const(d, base + imm);
        return true;
      }
      // The insert keeps the bits of a outside the mask, so a is an input as well.
      case 20: read(d); read(a); write(a); cr0(); return true;      // rlwimi
      case 21: read(d); write(a); cr0(); return true;               // rlwinm
      case 24: case 25: case 26: case 27: {                         // ori, oris, xori, xoris
        // r0 as rS of ori is the register, not 0: the table leaves it out of the constants.
        bool known = op == 24 && d != 0 && was_written(d) && is_const(d);
        uint32_t v = value[d] | (w & 0xFFFF);
        read(d);
        write(a);
        if (known) set_const(a, v);
        return true;
      }
      case 28: case 29: read(d); write(a); write(32); return true;  // andi., andis.
      case 32: case 34: case 40: case 42:                           // lwz, lbz, lhz, lha
        if (a) read(a);
        if (!note_load(a, -1, sext16(w))) return false;
        write(d);
        return true;
      case 31: break;
      // Unlisted instructions are refused, stores among them, so an accepted loop cannot change
      // memory.
      default: return false;
    }
    uint32_t xo = ppc::xo10(w), xo9 = ppc::xo9(w);
    bool oe = w & 0x400;
    switch (xo) {
      case 0: case 32: read(a); read(b); write(32 + ((w >> 23) & 7)); return true;  // cmp, cmpl
      case 23: case 87: case 279:                                   // lwzx, lbzx, lhzx
        if (a) read(a);
        read(b);
        if (!note_load(a, int(b), 0)) return false;
        write(d);
        return true;
      case 24: case 536: case 28: case 60: case 124: case 284: case 316: case 412: case 444: case 476:
        read(d); read(b); write(a); cr0(); return true;
      case 26: case 922: case 954: read(d); write(a); cr0(); return true;
      default: break;
    }
    // Arithmetic instructions use a nine-bit code; the bit above it is the overflow flag, and
    // those forms are refused because they also change XER, which is not tracked.
    switch (xo9) {
      case 11: case 40: case 75: case 235: case 266: case 459: case 491:
        if (oe) return false;
        read(a); read(b); write(d); cr0(); return true;
      case 104:
        if (oe) return false;
        read(a); write(d); cr0(); return true;
      default: return false;
    }
  }
};

// Fails for a misaligned address or one without cached RAM bytes; callers then give up on the
// loop.
bool read_word(const GuestRam& ram, uint32_t a, uint32_t* w) {
  const uint8_t* bytes = (a & 3) ? nullptr : ram.cached_bytes(a, 4);
  if (!bytes) return false;
  *w = be::load32(bytes);
  return true;
}

// Accepts only a short straight function ending in blr. It shares the loop's Analysis, so its
// register use is counted at the point of the call.
bool accept_callee(const GuestRam& ram, uint32_t target, Analysis& st) {
  for (uint32_t i = 0; i < kCalleeWords; ++i) {
    uint32_t w;
    if (!read_word(ram, target + 4 * i, &w)) return false;
    if (w == kBlr) return true;
    uint32_t op = ppc::opcode(w);
    if (op == 16 || op == 17 || op == 18 || op == 19) return false;
    if (!st.classify(w)) return false;
  }
  return false;
}

}  // namespace

// Works in two passes: the first looks forward from start for the branch that closes the loop, the
// second checks each instruction from head to that branch. Every early return leaves ok unset.
LoopAnalysis analyse_busy_loop(const GuestRam& ram, uint32_t start) {
  LoopAnalysis out;
  uint32_t head = 0, branch = 0;
  bool found = false;
  for (uint32_t i = 0; i < kScanWords && !found; ++i) {
    uint32_t pc = start + 4 * i, w;
    if (!read_word(ram, pc, &w)) return out;
    uint32_t op = ppc::opcode(w);
    if (op == 18) {
      if (w & 2) return out;
      // Calls are stepped over here and examined in the second pass.
      if (w & 1) continue;
      uint32_t t = branch_target_b(pc, w);
      // The loop must enclose start. From start 0x80001008, a branch back to 0x80001000 makes that
      // address the head, 8 bytes before start.
      if (t <= start && start - t <= kBackWindow) { head = t; branch = pc; found = true; continue; }
      return out;
    }
    if (op == 16) {
      // Refuses branches that count down CTR, which is not tracked, and absolute or linking ones.
      if (!(w & (0x04u << 21)) || (w & 3)) return out;
      uint32_t t = branch_target_bc(pc, w);
      if (t <= start && start - t <= kBackWindow) { head = t; branch = pc; found = true; continue; }
      // A backward branch that closes some other loop, or reaches too far back, ends the search; a
      // forward one is passed over.
      if (t <= pc) return out;
      continue;
    }
    if (op == 17 || op == 19) return out;
  }
  if (!found || branch - head > kMaxLoopBytes) return out;

  Analysis st;
  for (uint32_t pc = head; pc <= branch; pc += 4) {
    uint32_t w;
    if (!read_word(ram, pc, &w)) return out;
    uint32_t op = ppc::opcode(w);
    if (op == 18) {
      if (w & 2) return out;
      uint32_t t = branch_target_b(pc, w);
      if (w & 1) {
        // A call overwrites the link register.
        st.write(40);
        if (!accept_callee(ram, t, st)) return out;
        continue;
      }
      if (pc != branch || t != head) return out;
      continue;
    }
    if (op == 16) {
      uint32_t bo = ppc::rd(w), bi = ppc::ra(w);
      if (!(bo & 0x04) || (w & 3)) return out;
      uint32_t t = branch_target_bc(pc, w);
      // The last branch must return to head. A conditional one before it may only leave the loop,
      // so each iteration that stays takes the same straight path.
      if (pc == branch) {
        if (t != head) return out;
      } else if ((bo & 0x10) || (t >= head && t <= branch)) {
        return out;
      }
      // Four condition bits make a field, so bi = 6 belongs to field 1 and is recorded as bit 33.
      if (!(bo & 0x10)) st.read(32 + bi / 4);
      continue;
    }
    if (op == 17 || op == 19) return out;
    if (!st.classify(w)) return out;
  }
  // A register both read first and written, such as a counter in addi r3,r3,1, makes iterations
  // differ, and skipping them would lose its changes. Without a load, the loop does not poll
  // memory.
  if ((st.written & st.read_first) != 0 || st.loads == 0) return out;
  out.ok = true;
  out.head = head;
  out.branch = branch;
  return out;
}

namespace {

// One iteration of the loop on copied registers; reads guest RAM, writes nothing.
struct Interp {
  const GuestRam& ram;
  uint32_t g[32];
  uint32_t cr;
  // Compares copy the summary overflow bit from XER into the lowest bit of their field.
  bool so;

  void set_field(uint32_t f, uint32_t bits) {
    // Field 0 is the top four bits of cr, so field 1 is shifted by 24. Within a field, 8 is less,
    // 4 greater and 2 equal.
    uint32_t shift = 28 - 4 * f;
    cr = (cr & ~(0xFu << shift)) | ((bits | (so ? 1 : 0)) << shift);
  }
  void cmp_signed(uint32_t f, int32_t x, int32_t y) { set_field(f, x < y ? 8 : x > y ? 4 : 2); }
  void cmp_unsigned(uint32_t f, uint32_t x, uint32_t y) { set_field(f, x < y ? 8 : x > y ? 4 : 2); }
  void record(uint32_t v) { cmp_signed(0, int32_t(v), 0); }

  // Bytes and halfwords are zero-extended. An address outside RAM fails, which makes the caller
  // treat the loop as not waiting.
  bool load(uint32_t a, uint32_t size, uint32_t* out) {
    if (!ram.contains(a, size)) return false;
    *out = size == 4 ? ram.read32(a) : size == 2 ? ram.read16(a) : ram.read8(a);
    return true;
  }

  // Keep the cases in step with Analysis::classify: an instruction accepted there but refused here
  // means the loop is never skipped on that path.
  bool exec(uint32_t w) {
    uint32_t op = ppc::opcode(w), d = ppc::rd(w), a = ppc::ra(w), b = ppc::rb(w);
    bool rc = w & 1;
    // Address forms and addi, addis take register field 0 as zero; the other instructions use g[a]
    // directly.
    uint32_t ra0 = a ? g[a] : 0;
    switch (op) {
      case 7: g[d] = uint32_t(int32_t(g[a]) * sext16(w)); return true;
      case 10: cmp_unsigned((w >> 23) & 7, g[a], w & 0xFFFF); return true;
      case 11: cmp_signed((w >> 23) & 7, int32_t(g[a]), sext16(w)); return true;
      case 14: g[d] = ra0 + uint32_t(sext16(w)); return true;
      case 15: g[d] = ra0 + ((w & 0xFFFF) << 16); return true;
      case 20: case 21: {
        // For these rotates the b field is the shift count itself, not a register number.
        uint32_t sh = b, mb = (w >> 6) & 31, me = (w >> 1) & 31;
        uint32_t m = rot_mask(mb, me), r = std::rotl(g[d], int(sh));
        g[a] = op == 20 ? (r & m) | (g[a] & ~m) : r & m;
        if (rc) record(g[a]);
        return true;
      }
      case 24: g[a] = g[d] | (w & 0xFFFF); return true;
      case 25: g[a] = g[d] | ((w & 0xFFFF) << 16); return true;
      case 26: g[a] = g[d] ^ (w & 0xFFFF); return true;
      case 27: g[a] = g[d] ^ ((w & 0xFFFF) << 16); return true;
      case 28: g[a] = g[d] & (w & 0xFFFF); record(g[a]); return true;
      case 29: g[a] = g[d] & ((w & 0xFFFF) << 16); record(g[a]); return true;
      case 32: return load(ra0 + uint32_t(sext16(w)), 4, &g[d]);
      case 34: return load(ra0 + uint32_t(sext16(w)), 1, &g[d]);
      case 40: return load(ra0 + uint32_t(sext16(w)), 2, &g[d]);
      case 42: {
        uint32_t v;
        if (!load(ra0 + uint32_t(sext16(w)), 2, &v)) return false;
        g[d] = uint32_t(int32_t(int16_t(uint16_t(v))));
        return true;
      }
      case 31: break;
      default: return false;
    }
    uint32_t xo = ppc::xo10(w), xo9 = ppc::xo9(w);
    uint32_t s = g[d], rb = g[b];
    // Stays null when no ten-bit code matched, which sends the instruction on to the arithmetic
    // codes below.
    uint32_t* res = nullptr;
    switch (xo) {
      case 0: cmp_signed((w >> 23) & 7, int32_t(g[a]), int32_t(rb)); return true;
      case 32: cmp_unsigned((w >> 23) & 7, g[a], rb); return true;
      case 23: return load(ra0 + rb, 4, &g[d]);
      case 87: return load(ra0 + rb, 1, &g[d]);
      case 279: return load(ra0 + rb, 2, &g[d]);
      // The count has six bits, and 32 to 63 shift everything out. Testing bit 32 also avoids a
      // C++ shift by the full width.
      case 24: g[a] = (rb & 32) ? 0 : s << (rb & 31); res = &g[a]; break;
      case 536: g[a] = (rb & 32) ? 0 : s >> (rb & 31); res = &g[a]; break;
      case 28: g[a] = s & rb; res = &g[a]; break;
      case 60: g[a] = s & ~rb; res = &g[a]; break;
      case 124: g[a] = ~(s | rb); res = &g[a]; break;
      case 284: g[a] = ~(s ^ rb); res = &g[a]; break;
      case 316: g[a] = s ^ rb; res = &g[a]; break;
      case 412: g[a] = s | ~rb; res = &g[a]; break;
      case 444: g[a] = s | rb; res = &g[a]; break;
      case 476: g[a] = ~(s & rb); res = &g[a]; break;
      case 26: g[a] = uint32_t(std::countl_zero(s)); res = &g[a]; break;
      case 922: g[a] = uint32_t(int32_t(int16_t(uint16_t(s)))); res = &g[a]; break;
      case 954: g[a] = uint32_t(int32_t(int8_t(uint8_t(s)))); res = &g[a]; break;
      default: break;
    }
    if (!res) {
      if (w & 0x400) return false;
      uint32_t x = g[a], y = rb;
      switch (xo9) {
        case 11: g[d] = uint32_t((uint64_t(x) * y) >> 32); break;
        case 75: g[d] = uint32_t(uint64_t(int64_t(int32_t(x)) * int32_t(y)) >> 32); break;
        case 235: g[d] = uint32_t(int32_t(x) * int64_t(int32_t(y))); break;
        // Subtract-from: the a operand is taken away from the b operand.
        case 40: g[d] = y - x; break;
        case 266: g[d] = x + y; break;
        case 459: if (y == 0) return false; g[d] = x / y; break;
        case 491:
          // Neither quotient is defined in C++, nor by the PowerPC, so the loop is left to run
          // normally.
          if (y == 0 || (x == 0x80000000u && y == 0xFFFFFFFFu)) return false;
          g[d] = uint32_t(int32_t(x) / int32_t(y));
          break;
        case 104: g[d] = 0u - x; break;
        default: return false;
      }
      res = &g[d];
    }
    if (rc) record(*res);
    return true;
  }

  bool run_callee(uint32_t target) {
    for (uint32_t i = 0; i < kCalleeWords; ++i) {
      uint32_t w;
      if (!read_word(ram, target + 4 * i, &w)) return false;
      if (w == kBlr) return true;
      if (!exec(w)) return false;
    }
    return false;
  }
};

}  // namespace

// True only when the trial iteration comes back through the closing branch. It starts at head
// wherever the guest's pc stands, which works because the values an iteration needs from outside
// are in registers the loop does not write.
bool busy_loop_still_waiting(const GuestRam& ram, const PpcState& r, uint32_t head, uint32_t branch) {
  Interp it{ram, {}, r.cr, (r.xer & 0x80000000u) != 0};
  for (int i = 0; i < 32; ++i) it.g[i] = r.gpr[i];
  for (uint32_t pc = head; pc <= branch; pc += 4) {
    uint32_t w;
    if (!read_word(ram, pc, &w)) return false;
    uint32_t op = ppc::opcode(w);
    if (op == 18) {
      if (w & 1) {
        if (!it.run_callee(branch_target_b(pc, w))) return false;
        continue;
      }
      return pc == branch;
    }
    if (op == 16) {
      uint32_t bo = ppc::rd(w), bi = ppc::ra(w);
      if (bo & 0x10) return pc == branch;
      // Condition bits count from the top. A branch on equal in field 0 has bi = 2, which is bit
      // 29 of cr, and bo bit 0x08 asks for it to be set.
      bool bit = (it.cr >> (31 - bi)) & 1;
      bool taken = bit == ((bo & 0x08) != 0);
      // Taken at the closing branch means another round; taken earlier means the loop was left.
      if (taken) return pc == branch;
      if (pc == branch) return false;
      continue;
    }
    if (!it.exec(w)) return false;
  }
  return false;
}

// ---- run-loop check ---------------------------------------------------------------------

namespace {

// One bit stands for one instruction word: word 10 is bit 2 of byte 1.
bool bit_of(const std::vector<uint8_t>& bits, uint32_t word) { return (bits[word >> 3] >> (word & 7)) & 1; }
void set_bit(std::vector<uint8_t>& bits, uint32_t word) { bits[word >> 3] |= uint8_t(1u << (word & 7)); }

// Skipping such a loop would bypass a native function placed in it or in a function it calls.
// Unreadable code counts as touched, so the check declines.
bool touches_native(CpuContext* ctx, const BusyLoop& loop) {
  const GuestRam ram(ctx);
  for (uint32_t pc = loop.head; pc <= loop.branch; pc += 4) {
    uint32_t w;
    if (!read_word(ram, pc, &w) || zarn_hle_is_candidate(ctx, pc)) return true;
    if (ppc::is_bl(w)) {
      uint32_t t = branch_target_b(pc, w);
      for (uint32_t i = 0; i < kCalleeWords; ++i) {
        uint32_t cw;
        if (!read_word(ram, t + 4 * i, &cw) || zarn_hle_is_candidate(ctx, t + 4 * i)) return true;
        if (cw == kBlr) break;
      }
    }
  }
  return false;
}

}  // namespace

bool busywait_enable(CpuContext* ctx, bool on) {
  Os& os = os_of(ctx);
  BusyWait& bw = os.busy;
  ctx->busywait_check = busywait_check;
  zarn_cpu_forget_blocks(ctx);  // the run loop's memo holds blocks it spared the check
  if (!on) {
    bw.active = false;
    ctx->busywait_enabled = 0;
    return true;
  }
  // The bitmaps are made once, so switching off and on keeps earlier verdicts. For 24 MiB of RAM
  // each takes 786432 bytes.
  if (!bw.created) {
    size_t bytes = (size_t(ctx->state.ram_size) / 4 + 7) / 8;
    bw.analysed.assign(bytes, 0);
    bw.in_loop.assign(bytes, 0);
    bw.never.assign(bytes, 0);
    bw.loops.reserve(kMaxLoops);
    bw.created = true;
  }
  bw.active = true;
  // The run loop gets a raw pointer into this vector, which therefore must not be resized while
  // the check is enabled.
  ctx->busywait_never = bw.never.data();
  ctx->busywait_enabled = 1;
  return true;
}

// Returns true only after advancing time; the guest's pc and registers are not changed here.
bool busywait_check(CpuContext* ctx, uint32_t pc) {
  Os& os = os_of(ctx);
  BusyWait& bw = os.busy;
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  if (!bw.active) return false;
  const std::optional<uint32_t> offset = cpu::cached_offset(pc, 1, ram.size());
  if (!offset) return false;
  if (bw.code_end && (pc < bw.code_begin || pc >= bw.code_end)) return false;
  uint32_t word = *offset / 4;
  if (!bit_of(bw.analysed, word)) {
    // Once kMaxLoops loops are stored, a new address gets an empty result and is marked never.
    LoopAnalysis a = bw.loops.size() < kMaxLoops ? analyse_busy_loop(GuestRam(ctx), pc) : LoopAnalysis{};
    if (!a.ok) {
      set_bit(bw.analysed, word);
      set_bit(bw.never, word);
      return false;
    }
    // Marking each word of the loop lets a later query at any of them find the same record.
    for (uint32_t p = a.head; p <= a.branch; p += 4) {
      set_bit(bw.analysed, (p - cpu::kCachedBase) / 4);
      set_bit(bw.in_loop, (p - cpu::kCachedBase) / 4);
    }
    bw.loops.push_back(BusyLoop{a.head, a.branch, 0});
  }
  if (!bit_of(bw.in_loop, word)) return false;
  BusyLoop* loop = nullptr;
  for (auto& l : bw.loops)
    if (l.head <= pc && pc <= l.branch) { loop = &l; break; }
  if (!loop) return false;
  // Tested on each call, because the polled memory may have changed since the last one.
  if (touches_native(ctx, *loop) || !busy_loop_still_waiting(GuestRam(ctx), ctx->state, loop->head, loop->branch))
    return false;
  uint64_t now = ctx->ticks, limit = ctx->timer_deadline;
  // Interrupts bound the wait only while they are enabled, and one already due has to be delivered
  // first.
  if (r.msr & kMsrEe) {
    if (now >= ctx->interrupt_deadline) return false;
    limit = std::min(limit, ctx->interrupt_deadline);
  }
  // Without a future deadline there is no moment to move to, so the loop runs on normally.
  if (limit == kNoDeadline || limit <= now) return false;
  // A near limit is reached exactly; a far one is approached in steps, with the loop tested again
  // between them.
  uint64_t target = limit - now <= kBusyWaitStep ? limit : now + kBusyWaitStep;
  advance_time_to(ctx, target);
  ++bw.host_waits;
  bw.ticks_waited += ctx->ticks - now;
  ++loop->waits;
  return true;
}

void busywait_report(const CpuContext* ctx, FILE* f) {
  const Os& os = os_of(ctx);
  const BusyWait& bw = os.busy;
  std::fprintf(f, "game busy waits: %s, %" PRIu64 " host waits, %.2f emulated s waited, %u loops recognized",
               bw.active ? "host wait active" : "inactive", bw.host_waits,
               double(bw.ticks_waited) / double(kTicksPerSecond), unsigned(bw.loops.size()));
  // Lists at most 40 loops, though the count above covers all of them.
  for (size_t i = 0; i < bw.loops.size() && i < 40; ++i)
    std::fprintf(f, "%s%08X-%08X (%" PRIu64 ")", i ? ", " : ": ", bw.loops[i].head, bw.loops[i].branch,
                 bw.loops[i].waits);
  std::fprintf(f, "\n");
}

// ---- repeated yields --------------------------------------------------------------------

void clear_busy_wait_watch(CpuContext* ctx) {
  Os& os = os_of(ctx);
  if (os.busy.armed) zarn_cpu_set_write_watch(nullptr, nullptr);
  os.busy.armed = false;
}

// Stores outside the yielding thread's own stack window count as something happening.
void yield_store_seen(uint32_t offset, uint8_t width, void* user) {
  BusyWait& bw = *static_cast<BusyWait*>(user);
  if (!bw.armed) return;
  // A store that only partly leaves the window counts too. The sum is 64-bit so that an offset
  // near the top cannot wrap.
  if (offset < bw.window_low || uint64_t(offset) + width > bw.window_high) bw.store_seen = true;
}

// Performs the yield, then moves time forward if the same thread yielded before from the same
// return address and since then there was no interrupt, thread switch or store outside its stack
// window.
bool yield_thread_native(CpuContext* ctx, uint32_t) {
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  BusyWait& bw = os.busy;
  ++os.sched.yields;
  bool ee = r.msr & kMsrEe;
  uint32_t lr = r.lr, t = current_thread(ctx);
  bool idle = false;
  if (bw.armed) {
    idle = bw.thread == t && bw.lr == lr && bw.delivered == os.stats.delivered &&
           bw.switches == os.sched.switches && !bw.store_seen && ee;
  }
  // The watch covers only what runs between two yields, so it is removed before the scheduler does
  // its work.
  clear_busy_wait_watch(ctx);
  uint64_t switches = os.sched.switches;
  ThreadContinuation k{0, ThreadContinuation::return_value, r.gpr[3], ee};
  if (!select_thread(ctx, true, &k)) return_with_ee(ctx, r.gpr[3], ee);
  // After a switch the registers belong to another thread, so nothing here may be measured or
  // armed from them.
  if (os.sched.switches != switches) return true;
  if (!t || current_thread(ctx) != t || r.pc != lr) return true;
  // Time is not advanced while scheduling is held off or inside a nested guest call.
  if (idle && reschedule_count(ctx) <= 0 && zarn_cpu_nested_call_depth(ctx) == 0) {
    uint64_t limit = std::min(next_event_deadline(ctx), ctx->timer_deadline), now = ctx->ticks;
    if (limit != kNoDeadline && limit > now) {
      advance_time_to(ctx, limit - now > kBusyWaitStep ? now + kBusyWaitStep : limit);
      ++bw.yield_skips;
    }
  }
  // The snapshot is taken after any time advance and is what the next yield is compared with.
  bw.armed = true;
  bw.store_seen = false;
  bw.thread = t;
  bw.lr = lr;
  bw.delivered = os.stats.delivered;
  bw.switches = os.sched.switches;
  uint32_t r1 = r.gpr[1] & 0x3FFFFFFFu;
  // Covers 64 KiB below the stack pointer and 8 bytes above it, where called functions save the
  // link register. For r1 = 0x80380000 that is 0x370000 up to 0x380008; a low stack pointer clamps
  // the start to 0.
  bw.window_low = r1 >= 65536 ? r1 - 65536 : 0;
  bw.window_high = r1 + 8;
  zarn_cpu_set_write_watch(yield_store_seen, &bw);
  return true;
}

}  // namespace zarn::os
