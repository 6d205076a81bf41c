/*
 * Recognizes the guest's compiled cylinder drawing function and replaces it with a native one that
 * leaves the same stack frame and vertex words. Matching fills the CylinderState in GxNatives with
 * call targets, r2 offsets and buffer addresses, so registration must succeed before the native
 * can rely on them. Each native call rebuilds the frame, saves the vertex state through guest
 * calls, computes the rim into two stack arrays, then writes one strip and two fans from those
 * arrays. The Cylinder helper carries a sticky failure flag through all nested calls.
 */
#include "runtime/gx/draw_cylinder.h"

#include <cstdio>
#include <initializer_list>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/vertex_submission.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/os.h"
#include "runtime/ppc/instruction.h"

namespace zarn::gx {

namespace {

constexpr uint32_t kFunctionSize = 1740;
// The first floating-point instruction: where the lazy FPU switch happens.
constexpr uint32_t kFirstFpInstruction = 16;

// The compiled frame, relative to the caller's r1.
constexpr uint32_t kFrameSize = 968;
constexpr uint32_t kSavedFprs = 8;      // f31 at R - 8, down to f26 at R - 48
constexpr uint32_t kSavedGprs = 80;     // r24 at R - 80, up to r31 at R - 52
// The regions abut: 100 floats of y fill R - 900 to R - 501 and 100 of x fill R - 500 to R - 101.
// The conversion doubles start at R - 96, so a 101st x entry would overwrite them.
constexpr uint32_t kArrayY = 900, kArrayX = 500;
constexpr uint32_t kUnsignedWord = 96, kSignedWord = 88;  // the 0x43300000 high words
constexpr uint32_t kConversionHigh = 0x43300000;

constexpr uint32_t kStrip = 0x98, kFan = 0xA0, kCylinderFormat = 3;
constexpr uint32_t kAttrPosition = 9, kAttrNormal = 10, kDirect = 1, kCountXyz = 1, kNormalXyz = 0, kF32 = 4;

// High halves of the words the match requires.
struct Expected {
  uint32_t offset;
  uint16_t high;
};
constexpr Expected kHighHalves[] = {
    {4, 0x3C80},    {44, 0x3BE4},   {72, 0x389F},   {56, 0xC002},   {160, 0xC362},  {168, 0xC382},
    {172, 0xCBA2},  {180, 0xCBC2},  {320, 0xC022},  {1196, 0xC022}, {692, 0xC042},  {700, 0xC022},
    {1096, 0xC022}, {1104, 0xC002}, {1188, 0xC042}, {1552, 0xC022}, {1560, 0xC002},
};

// lfs f0, d(r2): the opcode and register fields of the word at byte 324.
constexpr uint32_t kLfsF0FromR2 = 0x600 << 21 | 2 << 16;

// Sign-extended, since r2 displacements and the low half of an address pair can be negative.
int32_t imm_at(const GuestRam& ram, uint32_t fn, uint32_t offset) { return ppc::simm(ram.read32(fn + offset)); }

// The target of the bl at `offset`, 0 when the word is no bl.
uint32_t call_at(const GuestRam& ram, uint32_t fn, uint32_t offset) {
  const uint32_t w = ram.read32(fn + offset);
  return ppc::is_bl(w) ? ppc::branch_target(fn + offset, w) : 0;
}

// The guest-side operations of one call: constant loads, nested calls (skipped once one has
// failed) and vertex words.
class Cylinder {
 public:
  explicit Cylinder(CpuContext* ctx) : ctx_(ctx), s_(ctx->state), ram_(ctx) {}

  // Single-precision load from r2 + offset: both paired-single slots, as lfs sets them.
  void load_constant(uint32_t fpr, int32_t offset) {
    // The constant is read from guest memory through the current r2 each time; no value is cached
    // at match time.
    const double v = extend_f32(ram_.read32(s_.gpr[2] + uint32_t(offset)));
    s_.ps0[fpr] = v;
    s_.ps1[fpr] = v;
  }
  // Sets ps0 alone and leaves ps1 as it was, unlike load_constant.
  void load_double(uint32_t fpr, uint32_t address) { s_.ps0[fpr] = ram_.read_f64(address); }

  // The && short-circuits: after one failure ok_ stays false, no later guest function runs, and
  // the draw blocks guarded by this result write no vertices.
  bool call(uint32_t function, std::initializer_list<uint32_t> args) {
    return ok_ = ok_ && zarn_cpu_call_guest(ctx_, function, args.begin(), uint32_t(args.size()), nullptr);
  }
  bool ok() const { return ok_; }

  // A vertex word as the single-precision store converts it.
  void write(double v) { shape_vertex_check(ctx_, f64_to_f32(v)); }
  void write3(double a, double b, double c) { write(a), write(b), write(c); }

  double array(uint32_t base, uint32_t i) const { return extend_f32(ram_.read32(base + 4 * i)); }

 private:
  CpuContext* ctx_;
  PpcState& s_;
  GuestRam ram_;
  bool ok_ = true;
};

}  // namespace

// Works on a local copy: size first, then instruction shapes, then the operands that must agree,
// then the call targets. Any mismatch returns before the shared state is touched.
bool match_draw_cylinder(CpuContext* ctx, uint32_t fn) {
  if (zarn_hle_catalog_size(ctx, "GXDrawCylinder") != kFunctionSize) return false;
  const GuestRam ram(ctx);
  for (const Expected& e : kHighHalves)
    if (ram.read32(fn + e.offset) >> 16 != e.high) return false;
  CylinderState c;
  c.buffer_high = ppc::uimm(ram.read32(fn + 4)) << 16;
  // The low half is added signed, as addi does. For example, a high half of 0x8040 with a low half
  // of -0x100 gives 0x803FFF00.
  c.buffer = c.buffer_high + uint32_t(imm_at(ram, fn, 44));
  c.format_list = imm_at(ram, fn, 72);
  c.top = imm_at(ram, fn, 56);
  c.angle_factor1 = imm_at(ram, fn, 160);
  c.angle_factor2 = imm_at(ram, fn, 168);
  c.signed_bias = imm_at(ram, fn, 172);
  c.unsigned_bias = imm_at(ram, fn, 180);
  c.zero = imm_at(ram, fn, 320);
  c.bottom_normal = imm_at(ram, fn, 1196);
  const uint32_t reload = ram.read32(fn + 324);
  if ((reload & 0xFFFF0000u) != kLfsF0FromR2 || ppc::simm(reload) != c.top) return false;
  // The function loads the same constants at several places. The native keeps one offset for each,
  // so every repeated load has to name that same offset.
  for (uint32_t offset : {1552u, 1188u, 692u, 1104u})
    if (imm_at(ram, fn, offset) != c.zero) return false;
  for (uint32_t offset : {700u, 1096u})
    if (imm_at(ram, fn, offset) != c.top) return false;
  if (imm_at(ram, fn, 1560) != c.bottom_normal) return false;

  // The two arrays run in parallel: calls[i] receives the target of the bl at call_offsets[i], so
  // an entry added to one needs its partner in the other. A zero target means the word is no bl
  // and ends the match.
  uint32_t* const calls[] = {&c.descriptor_save, &c.format_save, &c.descriptor_clear, &c.descriptor_set,
                             &c.format_set,      &c.function_x,  &c.function_y,      &c.begin,
                             &c.descriptor_restore, &c.format_restore};
  const uint32_t call_offsets[] = {64, 76, 80, 92, 128, 256, 268, 312, 1628, 1640};
  for (size_t i = 0; i < std::size(calls); ++i)
    if (!(*calls[i] = call_at(ram, fn, call_offsets[i]))) return false;
  if (call_at(ram, fn, 104) != c.descriptor_set || call_at(ram, fn, 152) != c.format_set ||
      call_at(ram, fn, 688) != c.begin || call_at(ram, fn, 1184) != c.begin)
    return false;
  uint32_t begin_count = 0;
  // The strip's begin call must also be the one function recognized as GXBegin; a missing or
  // ambiguous recognition rejects the match.
  if (zarn_hle_find(ctx, "GXBegin", &begin_count) != c.begin || begin_count != 1) return false;

  CylinderState& state = gx_of(ctx).cylinder;
  // The local copy started from defaults, so the registration flag and running counters are
  // carried over before it replaces the shared state.
  c.registered = state.registered;
  c.calls = state.calls, c.fpu_claims = state.fpu_claims, c.failed_calls = state.failed_calls;
  state = c;
  return true;
}

void register_draw_cylinder(CpuContext* ctx) {
  // A reference, so the reset clears results of an earlier registration and the log below sees
  // what the match stored.
  CylinderState& c = gx_of(ctx).cylinder;
  c = CylinderState{};
  uint32_t count = 0;
  const uint32_t fn = zarn_hle_find(ctx, "GXDrawCylinder", &count);
  if (!fn || count != 1) return;
  const os::Os* os = ctx->subsystems.os;
  if (!os || !os->native_active) {
    zarn_log(LogKind::native, "native GX: GXDrawCylinder stays recompiled (native OS absent)");
    return;
  }
  if (!match_draw_cylinder(ctx, fn)) {
    std::fprintf(stderr,
                 "zarn native GX: GXDrawCylinder: unexpected code, it stays recompiled (its vertices will go through "
                 "the pipe)\n");
    return;
  }
  // Set after the match, which preserves whatever flag it finds.
  c.registered = true;
  zarn_hle_replace_gx(ctx, "GXDrawCylinder", native_draw_cylinder, nullptr, 0, nullptr);
  zarn_log(LogKind::native,
           "native GX: GXDrawCylinder: state buffer %08X (+%d), constants r2%+d/%+d/%+d/%+d/%+d/%+d/%+d, "
           "functions x %08X y %08X",
           c.buffer, c.format_list, c.top, c.angle_factor1, c.angle_factor2, c.zero, c.bottom_normal,
           c.signed_bias, c.unsigned_bias, c.function_x, c.function_y);
}

bool native_draw_cylinder(CpuContext* ctx, uint32_t address) {
  PpcState& s = ctx->state;
  // Only the low byte counts: r3 = 0x108 draws 8 edges. The limit check comes before any guest
  // write or register change, so a declined call reaches the compiled function with its state
  // intact.
  const uint32_t n = s.gpr[3] & 0xFF;
  if (n > kCylinderMaxEdges) return false;  // past the compiled function's arrays: its own business
  GxNatives& g = native_enter(ctx);
  CylinderState& c = g.cylinder;
  const GuestRam ram(ctx);
  const uint32_t r3 = s.gpr[3], R = s.gpr[1];  // R: the caller's stack pointer
  c.calls++;

  // Prologue: the compiled function's frame, its saved registers and constants.
  s.gpr[0] = s.lr;
  // r0, r4 and r1 take their compiled values before the FPU check, so the exception path sees the
  // registers as they stand at the first floating-point instruction.
  s.gpr[4] = c.buffer_high;
  ram.write32(R + 4, s.lr);
  ram.write32(R - kFrameSize, R);
  s.gpr[1] = R - kFrameSize;
  // Must precede the FPR saves below: with lazy switching, the registers may still hold another
  // thread's values until the FPU is claimed.
  if ((s.msr & kMsrFp) == 0) {
    c.fpu_claims++;
    zarn_cpu_fp_unavailable_now(ctx, address + kFirstFpInstruction);
  }
  for (uint32_t i = 0; i < 6; ++i) ram.write64(R - kSavedFprs - 8 * i, fpu::bits(s.ps0[31 - i]));
  // These stores reproduce the frame contents. The native assigns none of r24 to r31 itself, so
  // the epilogue does not reload them.
  for (uint32_t r = 24; r < 32; ++r) ram.write32(R - kSavedGprs + 4 * (r - 24), s.gpr[r]);

  Cylinder cyl(ctx);
  cyl.load_constant(0, c.top);
  s.ps0[31] = fpu::from_bits(fpu::bits(s.ps0[0]) ^ 0x8000000000000000ull);  // fneg: ps0 only
  cyl.load_constant(27, c.angle_factor1);
  cyl.load_constant(28, c.angle_factor2);
  cyl.load_double(29, s.gpr[2] + uint32_t(c.signed_bias));
  cyl.load_double(30, s.gpr[2] + uint32_t(c.unsigned_bias));
  const uint32_t formats = c.buffer + uint32_t(c.format_list);
  cyl.call(c.descriptor_save, {c.buffer});
  cyl.call(c.format_save, {kCylinderFormat, formats});
  cyl.call(c.descriptor_clear, {});
  cyl.call(c.descriptor_set, {kAttrPosition, kDirect});
  cyl.call(c.descriptor_set, {kAttrNormal, kDirect});
  cyl.call(c.format_set, {kCylinderFormat, kAttrPosition, kCountXyz, kF32, 0});
  cyl.call(c.format_set, {kCylinderFormat, kAttrNormal, kNormalXyz, kF32, 0});

  // The rim: angle i = factor1 * (factor2 * i) / n, its cosine into x and its sine into y.
  const uint32_t x = R - kArrayX, y = R - kArrayY;
  // Runs n + 1 times, so 99 edges fill all 100 entries and the last point closes the rim.
  for (uint32_t i = 0; i <= n && cyl.ok(); ++i) {
    ram.write32(R - kUnsignedWord + 4, n);
    // Integer to double by the bias method: a high word of 0x43300000 over a low word w is 2^52 +
    // w. For i = 3 the flipped sign bit gives 2^52 + 2^31 + 3, and subtracting the signed bias in
    // f29 leaves 3. The unsigned n goes the same way without the flip, using f30.
    ram.write32(R - kSignedWord + 4, i ^ 0x80000000u);
    ram.write32(R - kSignedWord, kConversionHigh);
    ram.write32(R - kUnsignedWord, kConversionHigh);
    cyl.load_double(0, R - kSignedWord);
    // Each operation rounds to single precision, so merging or reordering these five steps could
    // change the last bit of the angle.
    ppc_fsubs(ctx, 1, 0, 29);
    cyl.load_double(0, R - kUnsignedWord);
    ppc_fmuls(ctx, 1, 28, 1);
    ppc_fsubs(ctx, 0, 0, 30);
    ppc_fmuls(ctx, 1, 27, 1);
    ppc_fdivs(ctx, 26, 1, 0);
    // The angle stays in f26 because f1 is both argument and result of the nested calls; it is
    // copied again for the second one.
    s.ps0[1] = s.ps0[26];
    if (!cyl.call(c.function_x, {})) break;
    ram.write32(x + 4 * i, f64_to_f32(s.ps0[1]));
    s.ps0[1] = s.ps0[26];
    if (!cyl.call(c.function_y, {})) break;
    ram.write32(y + 4 * i, f64_to_f32(s.ps0[1]));
  }

  const double bottom = s.ps0[31];
  // Two vertices for each of n + 1 rim points, each a position followed by its normal. With n = 8
  // that is 18 vertices, or 108 words. The count announced here must equal what the loop writes.
  if (cyl.call(c.begin, {kStrip, kCylinderFormat, 2 * n + 2})) {
    // Reloaded after the call, since f0 and f1 are volatile across guest calls.
    cyl.load_constant(1, c.zero);
    cyl.load_constant(0, c.top);
    const double zero = s.ps0[1], top = s.ps0[0];
    for (uint32_t j = 0; j <= n; ++j) {
      const double xj = cyl.array(x, j), yj = cyl.array(y, j);
      cyl.write3(xj, yj, bottom), cyl.write3(xj, yj, zero);
      cyl.write3(xj, yj, top), cyl.write3(xj, yj, zero);
    }
  }
  // The centre plus n + 1 rim points: 10 vertices for n = 8.
  if (cyl.call(c.begin, {kFan, kCylinderFormat, n + 2})) {
    cyl.load_constant(2, c.zero);
    cyl.load_constant(1, c.top);
    const double zero = s.ps0[2], top = s.ps0[1];
    cyl.write3(zero, zero, top), cyl.write3(zero, zero, top);
    for (uint32_t j = 0; j <= n; ++j) {
      // Negating y walks the rim the other way round, giving this cap the opposite winding to the
      // one at the bottom.
      cyl.write3(cyl.array(x, j), -cyl.array(y, j), top);
      cyl.write3(zero, zero, top);
    }
  }
  if (cyl.call(c.begin, {kFan, kCylinderFormat, n + 2})) {
    cyl.load_constant(2, c.zero);
    cyl.load_constant(1, c.bottom_normal);
    const double zero = s.ps0[2], normal = s.ps0[1];
    cyl.write3(zero, zero, bottom), cyl.write3(zero, zero, normal);
    for (uint32_t j = 0; j <= n; ++j) {
      cyl.write3(cyl.array(x, j), cyl.array(y, j), bottom);
      cyl.write3(zero, zero, normal);
    }
  }
  cyl.call(c.descriptor_restore, {c.buffer});
  cyl.call(c.format_restore, {kCylinderFormat, formats});
  if (!cyl.ok()) {
    c.failed_calls++;
    // Reported only when no stop is already under way, as a stopping run has its own reason for
    // the failed call.
    if (ctx->stop_reason == StopReason::none)
      std::fprintf(stderr, "zarn native GX: GXDrawCylinder interrupted (nested call failed)\n");
  }

  // Epilogue.
  s.gpr[0] = ram.read32(R + 4);
  // Only ps0 of f26 to f31 comes back, matching the 64-bit saves of the prologue.
  for (uint32_t i = 0; i < 6; ++i) s.ps0[31 - i] = ram.read_f64(R - kSavedFprs - 8 * i);
  s.gpr[1] = R;
  s.lr = s.gpr[0];
  return native_return(ctx, r3);
}

}  // namespace zarn::gx
