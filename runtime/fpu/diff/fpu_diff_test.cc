// Differential test of the scalar support functions against the PowerPC instructions run under
// qemu-ppc. Vectors are generated here (fixed seeds), executed by the PowerPC program
// fpu_ops.c, and each result and FPSCR compared with what the support function produces.
//
// Where the two legitimately differ, the comparison is narrowed and the reason is named:
//  - Double arithmetic and the multiply-add family do not track inexact results (XX, FI, FR)
//    by design; those bits, and FX when qemu set it only for them, are not compared there.
//  - The support functions never set OX or UX; not compared (nor FX raised only by them).
//  - qemu never changes FR (it keeps the value it had): FR is not compared; the unit tables
//    check it.
//  - qemu sets FX for every exception, also when its bit was already set: FX is compared only
//    where qemu set it for a modelled bit that went from 0 to 1, or left it clear.
//  - Arithmetic runs in the host's round-to-nearest whatever RN says, so arithmetic vectors use
//    RN = 0; conversions to integer run under every RN.
//  - qemu multiplies single operations by the unrounded frC: frC operands of single multiplies
//    are chosen with the bits below the 25-bit rounding point clear.
//  - qemu's fctiw leaves a sign extension in the high word where the 750 writes 0xFFF80000
//    (0xFFF80001 for a negative zero result): only the low word is compared. FPRF after a
//    conversion is undefined in the architecture and kept here; qemu writes the NaN class for
//    invalid conversions: not compared.
//  - qemu ignores NI: vectors keep NI clear.
//  - qemu-user delivers SIGFPE for an enabled exception (VE, ZE...) and the program dies:
//    vectors keep the enables clear; the unit tables check the suppressed results.
//  - qemu clears FI on compares, which leave it alone: FI is not compared for them. With VXVC
//    qemu also sets the FPRF C bit, which compares keep: not compared then.
//  - An infinite single result leaves FI as it was (the single rounding rule); qemu clears it,
//    so FI is not compared for infinite single results.
//  - qemu classifies single results by the double format: FPRF of a single denormal result is
//    not compared (the unit tables check it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "portable/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/fpu/diff/fpu_ops.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpscr.h"

namespace zarn::fpu::test {
namespace {

// The records go to the PowerPC program and come back in its byte order.
uint64_t be64(uint64_t v) { return portable::in_order<std::endian::big>(v); }
uint32_t be32(uint32_t v) { return portable::in_order<std::endian::big>(v); }
double D(uint64_t b) { return std::bit_cast<double>(b); }
uint64_t B(double d) { return std::bit_cast<uint64_t>(d); }

const char* kOpNames[FPU_OP_COUNT] = {
    "fadd",  "fsub",   "fmul",   "fdiv",    "fadds",   "fsubs", "fmuls",  "fdivs", "frsp",  "fmadd", "fmsub",
    "fnmadd", "fnmsub", "fmadds", "fmsubs", "fnmadds", "fnmsubs", "fctiw", "fctiwz", "fcmpu", "fcmpo"};

bool is_double_arith(uint32_t op) {
  return op <= FPU_OP_FDIV || (op >= FPU_OP_FMADD && op <= FPU_OP_FNMSUBS);
}
bool is_single_multiply(uint32_t op) {
  return op == FPU_OP_FMULS || (op >= FPU_OP_FMADDS && op <= FPU_OP_FNMSUBS);
}

// Runs the PowerPC program on the records; false with a message when qemu cannot run.
bool run_reference(const std::vector<FpuOpIn>& in, std::vector<FpuOpOut>* out, std::string* why) {
  char dir_template[] = "/tmp/zarn_fpu_diff_XXXXXX";
  if (!mkdtemp(dir_template)) {
    *why = "mkdtemp failed";
    return false;
  }
  std::filesystem::path dir = dir_template;
  std::filesystem::path in_path = dir / "in.bin", out_path = dir / "out.bin";
  {
    std::ofstream f(in_path, std::ios::binary);
    for (FpuOpIn r : in) {
      r.op = be32(r.op);
      r.fpscr = be32(r.fpscr);
      r.a = be64(r.a);
      r.b = be64(r.b);
      r.c = be64(r.c);
      f.write(reinterpret_cast<const char*>(&r), sizeof r);
    }
  }
  pid_t pid = fork();
  if (pid == 0) {
    int ifd = open(in_path.c_str(), O_RDONLY);
    int ofd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (ifd < 0 || ofd < 0) _exit(126);
    dup2(ifd, 0);
    dup2(ofd, 1);
    execl(QEMU, QEMU, FPU_OPS_ELF, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<char> bytes;
  {
    std::ifstream f(out_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "qemu-ppc exited with status " + std::to_string(status);
    return false;
  }
  if (bytes.size() != in.size() * sizeof(FpuOpOut)) {
    *why = "short output: " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  out->resize(in.size());
  std::memcpy(out->data(), bytes.data(), bytes.size());
  for (FpuOpOut& r : *out) {
    r.result = be64(r.result);
    r.fpscr = be32(r.fpscr);
    r.cr = be32(r.cr);
  }
  return true;
}

// The support functions' answer for one record, in the program's output form.
FpuOpOut run_support(CpuContext* ctx, const FpuOpIn& x) {
  PpcState& s = ctx->state;
  s.fpscr = x.fpscr;
  s.cr = 0;
  s.ps0[1] = D(x.a);
  s.ps0[2] = D(x.b);
  s.ps0[3] = D(x.c);
  s.ps0[4] = D(FPU_OPS_SENTINEL);
  FpuOpOut y{FPU_OPS_SENTINEL, 0, 0};
  double r = 0;
  uint64_t i = 0;
  auto madd = [&](bool single, bool sub, bool neg) {
    if (ppc_fmadd(ctx, D(x.a), D(x.c), D(x.b), single, sub, neg, &r)) y.result = B(r);
  };
  switch (x.op) {
    case FPU_OP_FADD: ppc_fadd(ctx, 4, 1, 2); break;
    case FPU_OP_FSUB: ppc_fsub(ctx, 4, 1, 2); break;
    case FPU_OP_FMUL: ppc_fmul(ctx, 4, 1, 2); break;
    case FPU_OP_FDIV: ppc_fdiv(ctx, 4, 1, 2); break;
    case FPU_OP_FADDS: ppc_fadds(ctx, 4, 1, 2); break;
    case FPU_OP_FSUBS: ppc_fsubs(ctx, 4, 1, 2); break;
    case FPU_OP_FMULS: ppc_fmuls(ctx, 4, 1, 2); break;
    case FPU_OP_FDIVS: ppc_fdivs(ctx, 4, 1, 2); break;
    case FPU_OP_FRSP: ppc_frsp(ctx, 4, 2); break;
    case FPU_OP_FMADD: madd(false, false, false); break;
    case FPU_OP_FMSUB: madd(false, true, false); break;
    case FPU_OP_FNMADD: madd(false, false, true); break;
    case FPU_OP_FNMSUB: madd(false, true, true); break;
    case FPU_OP_FMADDS: madd(true, false, false); break;
    case FPU_OP_FMSUBS: madd(true, true, false); break;
    case FPU_OP_FNMADDS: madd(true, false, true); break;
    case FPU_OP_FNMSUBS: madd(true, true, true); break;
    case FPU_OP_FCTIW:
    case FPU_OP_FCTIWZ:
      if (ppc_fctiw(ctx, D(x.b), x.op == FPU_OP_FCTIWZ, &i)) y.result = i;
      break;
    case FPU_OP_FCMPU:
    case FPU_OP_FCMPO:
      ppc_fcmp(ctx, 1, D(x.a), D(x.b), x.op == FPU_OP_FCMPO);
      break;
  }
  if (x.op <= FPU_OP_FRSP) y.result = B(s.ps0[4]);
  y.fpscr = s.fpscr;
  y.cr = s.cr;
  return y;
}

// Operand pool: every class, the single range's edges and halfway points, then random values.
std::vector<uint64_t> operand_pool(std::mt19937_64& rng) {
  std::vector<uint64_t> pool = {
      0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
      0x7FF8000000000000, 0xFFF8000000000123, 0x7FFC0000DEAD0000, 0x7FF0000000000001,
      0xFFF4000012340000, 0x7FF00000E0000000, 0x3FF0000000000000, 0xBFF0000000000000,
      0x4000000000000000, 0x4008000000000000, 0x3FB999999999999A, 0x3FD5555555555555,
      0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x0008000000000000, 0x36A0000000000000,
      0x3690000000000000, 0x3800000000000000, 0xB810000000000000, 0x380FFFFFC0000000,
      0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x47F0000000000000, 0x7FEFFFFFFFFFFFFF,
      0x3FF0000010000000, 0x3FF0000030000000, 0x3FF0000010000001, 0xBFF000000FFFFFFF,
      0x41DFFFFFFFC00000, 0x41E0000000000000, 0xC1E0000000000000, 0xC1E0000000100000,
      0x3FE0000000000000, 0xBFE0000000000000, 0x4004000000000000, 0x400C000000000000,
      0xBFF8000000000000, 0x41DFFFFFFFE00000, 0x41EFFFFFFFE00000, 0x3E10000000000000,
  };
  for (int i = 0; i < 200; ++i) {
    uint64_t frac = rng() & 0x000FFFFFFFFFFFFFull;
    uint64_t exp = 1023 - 60 + rng() % 120;
    if (i % 4 == 0) exp = rng() % 2047;
    if (i % 3 == 0) frac &= ~0x1FFFFFFFull;  // single values
    pool.push_back((uint64_t(rng() & 1) << 63) | (exp << 52) | frac);
  }
  return pool;
}

std::vector<FpuOpIn> make_vectors() {
  std::mt19937_64 rng(20261219);
  std::vector<uint64_t> pool = operand_pool(rng);
  auto pick = [&]() { return pool[rng() % pool.size()]; };
  const uint32_t sticky[] = {0, 0, 0, kXx, kFr | kFi, kVxSnan | kVx, kZx, kFprfMask};
  std::vector<FpuOpIn> v;
  for (uint32_t op = 0; op < FPU_OP_COUNT; ++op) {
    for (int n = 0; n < 2500; ++n) {
      FpuOpIn x{op, sticky[rng() % 8], pick(), pick(), pick()};
      if (op == FPU_OP_FCTIW || op == FPU_OP_FCTIWZ || op >= FPU_OP_FCMPU) {
        x.fpscr |= uint32_t(rng() % 4);
      }
      if (is_single_multiply(op)) {
        // Keep frC where the 25-bit rounding changes nothing.
        unsigned long long& c = (op == FPU_OP_FMULS) ? x.b : x.c;
        if (!is_nan(D(c)) && round_frc(D(c)) != D(c)) c &= ~0xFFFFFFFull;
        if (!is_nan(D(c)) && round_frc(D(c)) != D(c)) c = 0x3FF8000000000000;
      }
      v.push_back(x);
    }
  }
  // Ties that only the double step makes: a lies halfway between two singles and b is far
  // below a's last bit, so one rounding and two roundings disagree.
  for (int n = 0; n < 3000; ++n) {
    uint64_t exp = 1023 - 100 + rng() % 200;
    uint64_t a = (uint64_t(rng() & 1) << 63) | (exp << 52) | ((rng() & 0x7FFFFF) << 29) | (1ull << 28);
    uint64_t b = (uint64_t(rng() & 1) << 63) | ((exp - 54 - rng() % 100) << 52) | (rng() & 0xFFFFFFFFFull);
    static const uint32_t ops[] = {FPU_OP_FADDS, FPU_OP_FSUBS, FPU_OP_FMADDS, FPU_OP_FNMSUBS};
    uint32_t op = ops[n % 4];
    v.push_back(FpuOpIn{op, 0, a, b, 0x3FF0000000000000});
  }
  return v;
}

TEST(FpuDifferential, ScalarOperationsMatchQemu) {
  std::vector<FpuOpIn> in = make_vectors();
  std::vector<FpuOpOut> want;
  std::string why;
  ASSERT_TRUE(run_reference(in, &want, &why)) << why;

  auto ctx_holder = std::make_unique<CpuContext>();
  CpuContext* ctx = ctx_holder.get();  // registers only: no RAM needed
  int failures = 0;
  for (size_t i = 0; i < in.size() && failures < 20; ++i) {
    const FpuOpIn& x = in[i];
    FpuOpOut got = run_support(ctx, x);
    uint32_t mask = ~(kOx | kUx | kFr);
    if (is_double_arith(x.op)) mask &= ~(kXx | kFi | kFr);
    // FX is compared when qemu set it for an exception bit that went from 0 to 1 and that the
    // support functions model; qemu also sets it for bits that were already set.
    uint32_t modelled = kZx | kVxAll | (is_double_arith(x.op) ? 0 : kXx);
    uint32_t fresh = want[i].fpscr & ~x.fpscr & modelled;
    if ((want[i].fpscr & kFx) && !fresh) mask &= ~kFx;
    // qemu classifies single results as doubles: a single denormal shows as a normal number.
    bool single = (x.op >= FPU_OP_FADDS && x.op <= FPU_OP_FRSP) ||
                  (x.op >= FPU_OP_FMADDS && x.op <= FPU_OP_FNMSUBS);
    if (single && is_single_denormal(D(want[i].result))) mask &= ~kFprfMask;
    // An infinite single result leaves FI as it was here (the rule of the single rounding
    // step); qemu clears it.
    if (single && is_inf(D(want[i].result))) mask &= ~kFi;
    uint64_t result_mask = ~0ull;
    if (x.op == FPU_OP_FCTIW || x.op == FPU_OP_FCTIWZ) {
      result_mask = 0xFFFFFFFFull;
      mask &= ~kFprfMask;
    }
    uint32_t cr_mask = 0;
    if (x.op >= FPU_OP_FCMPU) {
      cr_mask = 0x0F000000u;
      mask &= ~kFi;
      if (want[i].fpscr & kVxVc) mask &= ~0x10000u;
    }
    bool same = (got.result & result_mask) == (want[i].result & result_mask) &&
                (got.fpscr & mask) == (want[i].fpscr & mask) && (got.cr & cr_mask) == (want[i].cr & cr_mask);
    if (!same) {
      ++failures;
      ADD_FAILURE() << kOpNames[x.op] << std::hex << " fpscr " << x.fpscr << " a " << x.a << " b " << x.b
                    << " c " << x.c << "\n   qemu:    " << want[i].result << " fpscr " << want[i].fpscr
                    << " cr " << want[i].cr << "\n   support: " << got.result << " fpscr " << got.fpscr
                    << " cr " << got.cr;
    }
  }
}

}  // namespace
}  // namespace zarn::fpu::test
