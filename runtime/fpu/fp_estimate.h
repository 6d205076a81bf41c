// The guest FPU's reciprocal (fres) and reciprocal square root (frsqrte) estimates, computed
// from the hardware's 32-entry base/step tables so results match bit for bit.
// Main thread only (they update the context's FPSCR).
#pragma once
#include <cstdint>

struct CpuContext;

// False: an enabled exception, the caller must not write the target.
bool ppc_fres(CpuContext* ctx, double value, double* out);
bool ppc_frsqrte(CpuContext* ctx, double value, double* out);

namespace zarn::fpu {

struct EstimateEntry {
  int32_t base;
  int32_t step;
};
extern const EstimateEntry kRsqrteTable[32];
extern const EstimateEntry kResTable[32];

// The table lookups alone for finite non-zero operands (frsqrte: positive ones); no FPSCR.
double fres_estimate(double x);
double frsqrte_estimate(double x);

}  // namespace zarn::fpu
