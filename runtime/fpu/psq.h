// Quantised paired-single loads and stores (psq_l, psq_st and their indexed/update forms) under
// the GQR registers: float, unsigned/signed 8- and 16-bit elements with a power-of-two scale,
// W for one element. Enable, type and alignment faults raise the guest exceptions and return
// false; the target keeps what was not yet written. Main thread only.
#pragma once
#include <bit>
#include <cstdint>

struct CpuContext;

inline constexpr uint32_t kHid2Lsqe = 0x80000000, kHid2Pse = 0x20000000;

// `waiver` lets the access through with HID2.LSQE clear (the translated code knows where).
bool psq_load(CpuContext* ctx, uint8_t d, uint32_t ea, bool w, uint8_t gqr, bool waiver, uint32_t pc);
bool psq_store(CpuContext* ctx, uint8_t s, uint32_t ea, bool w, uint8_t gqr, bool waiver, uint32_t pc);

// Types 4-7 pass, 1-3 are illegal instructions, type 0 needs a 4-aligned address.
bool zarn_cpu_check_access(CpuContext* ctx, uint8_t type, uint32_t ea, uint32_t pc);
double psq_dequantize(CpuContext* ctx, uint32_t ea, uint8_t type, int scale);
void psq_quantize(CpuContext* ctx, uint32_t ea, uint8_t type, int scale, double value);
// value x 2^scale truncated and saturated to [low, high]; NaN gives high. Never converts an
// out-of-range double to an integer.
int64_t psq_clamp(double value, int64_t low, int64_t high, int scale);

namespace zarn::fpu {
// Element size in memory of a quantisation type (0 for the invalid types 1-3).
inline uint32_t psq_element_size(uint8_t type) {
  switch (type) {
    case 0: return 4;
    case 4: case 6: return 1;
    case 5: case 7: return 2;
    default: return 0;
  }
}
// The word a quantised float store writes for `x`, inline in the translated code and in
// psq_store alike: the host's conversion to single (nearest even; a NaN comes out quiet with
// its top payload bits), and a single denormal of either sign as +0.
[[gnu::always_inline]] inline uint32_t psq_float_bits(double x) {
  const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(x));
  if ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0) return 0;
  return bits;
}
// The signed 6-bit scale field at `shift` of a GQR.
inline int gqr_scale(uint32_t gqr, int shift) {
  int v = int((gqr >> shift) & 0x3F);
  return v >= 32 ? v - 64 : v;
}
}  // namespace zarn::fpu
