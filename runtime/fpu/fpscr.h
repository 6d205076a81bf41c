// The FPSCR as the guest's floating-point instructions update it: exception bits with the FX,
// VX and FEX summaries, the result class (FPRF) and the CR-style compare code. Operates on the
// register value itself so the translated code, natives and tests can share it. Main thread.
#pragma once
#include <cstdint>

struct CpuContext;

namespace zarn::fpu {

inline constexpr uint32_t kFx = 0x80000000, kFex = 0x40000000, kVx = 0x20000000,
                          kOx = 0x10000000, kUx = 0x08000000, kZx = 0x04000000,
                          kXx = 0x02000000, kVxSnan = 0x01000000, kVxIsi = 0x00800000,
                          kVxIdi = 0x00400000, kVxZdz = 0x00200000, kVxImz = 0x00100000,
                          kVxVc = 0x00080000, kFr = 0x00040000, kFi = 0x00020000,
                          kFprfMask = 0x0001F000, kFpccMask = 0x0000F000,
                          kVxSoft = 0x00000400, kVxSqrt = 0x00000200, kVxCvi = 0x00000100,
                          kVe = 0x80, kOe = 0x40, kUe = 0x20, kZe = 0x10, kXe = 0x08,
                          kNi = 0x04, kRnMask = 0x03;
inline constexpr uint32_t kVxAll = 0x01F80700;
// The invalid kinds whose enable (VE) suppresses the result.
inline constexpr uint32_t kVxSuppressing = 0x01F00000;

// Result classes as they sit in FPSCR.
inline constexpr uint32_t kFprfQnan = 0x11000, kFprfNegInf = 0x9000, kFprfNegNormal = 0x8000,
                          kFprfNegDenormal = 0x18000, kFprfNegZero = 0x12000,
                          kFprfPosZero = 0x2000, kFprfPosDenormal = 0x14000,
                          kFprfPosNormal = 0x4000, kFprfPosInf = 0x5000;

// Recomputes VX (any invalid bit) and FEX (any of VX, OX, UX, ZX, XX with its enable).
[[gnu::always_inline]] inline void summary(uint32_t& f) {
  f = (f & kVxAll) ? (f | kVx) : (f & ~kVx);
  bool fex = ((f >> 25) & (f >> 3) & 0x1F) != 0;
  f = fex ? (f | kFex) : (f & ~kFex);
}

// ORs in exception bits; FX is set when one of them was clear before.
[[gnu::always_inline]] inline void raise(uint32_t& f, uint32_t bits) {
  if (bits & ~f) f |= kFx;
  f |= bits;
  summary(f);
}

// Marks an inexact result: FX on the first XX, then XX and FI, FR when rounded up.
[[gnu::always_inline]] inline void set_inexact(uint32_t& f, bool rounded_up) {
  if (!(f & kXx)) f |= kFx;
  f |= kXx | kFi;
  if (rounded_up) f |= kFr;
  summary(f);
}

[[gnu::always_inline]] inline void clear_fr_fi(uint32_t& f) { f &= ~(kFr | kFi); }

// Class of a result; `single` classifies denormals against the single range.
uint32_t fprf_class(double x, bool single);
inline void set_fprf(uint32_t& f, double x, bool single) {
  f = (f & ~kFprfMask) | fprf_class(x, single);
}

}  // namespace zarn::fpu

// Raise and summary steps on the context's FPSCR, for the translated code.
void ppc_fpscr_raise(CpuContext* ctx, uint32_t bits);
void ppc_fpscr_summary(CpuContext* ctx);
