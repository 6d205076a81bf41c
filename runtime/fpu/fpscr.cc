/*
 * Classifies results for FPRF and applies the shared raise and summary steps to a context's FPSCR.
 */
#include "runtime/fpu/fpscr.h"

#include <cmath>

#include "runtime/cpu/cpu_context.h"
#include "runtime/fpu/fp_bits.h"

namespace zarn::fpu {

uint32_t fprf_class(double x, bool single) {
  bool neg = sign_of(x);
  if (is_nan(x)) return kFprfQnan;
  if (is_inf(x)) return neg ? kFprfNegInf : kFprfPosInf;
  if (is_zero(x)) return neg ? kFprfNegZero : kFprfPosZero;
  // Zeros have exponent 0 too, so they must be gone by here; 2^-140 is denormal as a single but
  // normal as a double.
  bool denormal = single ? is_single_denormal(x) : biased_exponent(x) == 0;
  if (denormal) return neg ? kFprfNegDenormal : kFprfPosDenormal;
  return neg ? kFprfNegNormal : kFprfPosNormal;
}

}  // namespace zarn::fpu

void ppc_fpscr_raise(CpuContext* ctx, uint32_t bits) { zarn::fpu::raise(ctx->state.fpscr, bits); }
void ppc_fpscr_summary(CpuContext* ctx) { zarn::fpu::summary(ctx->state.fpscr); }
