// Scalar floating-point support functions called by the translated code wherever the guest FPU
// differs from plain host arithmetic: FPSCR exception and status bits, NaN order, single
// rounding (with the 25-bit frC of single multiplies), a fused multiply-add that rounds once to
// single, integer conversion by the FPSCR rounding mode and compares into a CR field.
// Register operands are FPR numbers (taken modulo 32) of ps0. Host rounding stays nearest-even.
// Main thread only; no locks, no allocation.
#pragma once
#include <cstdint>

struct CpuContext;

// Double forms: write ps0[d] only.
void ppc_fadd(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fsub(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fmul(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_fdiv(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
// Single forms: write the single result to ps0[d] and ps1[d].
void ppc_fadds(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fsubs(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fmuls(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_fdivs(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_frsp(CpuContext* ctx, uint32_t d, uint32_t b);

// fmadd, fmsub, fnmadd, fnmsub in both precisions. False: an enabled invalid operation, the
// caller must not write the target.
bool ppc_fmadd(CpuContext* ctx, double a, double c, double b, bool single, bool subtract,
               bool negate, double* out);
// fctiw / fctiwz: the 64-bit register image. False: the caller must not write the target.
bool ppc_fctiw(CpuContext* ctx, double value, bool toward_zero, uint64_t* out);
// fcmpu / fcmpo into CR field crf (0-7) and FPCC.
void ppc_fcmp(CpuContext* ctx, uint32_t crf, double a, double b, bool ordered);

namespace zarn::fpu {
// The single form's fused multiply-add: a x c + b rounded once to single (nearest-even when
// rn_nearest, else the plain double-then-single rounding). No FPSCR effects; c is used as given.
double fma_single(double a, double c, double b, bool rn_nearest);
}  // namespace zarn::fpu
