/*
 * A GQR supplies the element type and scale, its upper half for loads and its lower half for
 * stores, and one or two elements move between memory and ps0/ps1. Both directions first test the
 * HID2 enables, then check each element's access just before touching it, and stop with false once
 * a check has raised an exception. The conversion helpers rely on those checks.
 */
#include "runtime/fpu/psq.h"

#include <cmath>

#include "runtime/cpu/memory.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fpu/fp_bits.h"

using namespace zarn::fpu;

namespace {

bool enabled(CpuContext* ctx, bool waiver, uint32_t pc) {
  uint32_t hid2 = ctx->state.hid2;
  // PSE is required even with the waiver, which stands in for LSQE alone.
  if ((hid2 & kHid2Pse) && ((hid2 & kHid2Lsqe) || waiver)) return true;
  zarn_cpu_program_exception(ctx, kProgramIllegal, pc);
  return false;
}

}  // namespace

bool zarn_cpu_check_access(CpuContext* ctx, uint8_t type, uint32_t ea, uint32_t pc) {
  if (type >= 4 && type <= 7) return true;
  if (type != 0) {
    zarn_cpu_program_exception(ctx, kProgramIllegal, pc);
    return false;
  }
  if (ea & 3) {
    zarn_cpu_alignment_exception(ctx, ea, pc);
    return false;
  }
  return true;
}

double psq_dequantize(CpuContext* ctx, uint32_t ea, uint8_t type, int scale) {
  double v;
  switch (type) {
    // Returns before the scaling below: floats ignore the GQR scale.
    case 0: return extend_f32(mem_read32(ctx, ea));
    case 4: v = mem_read8(ctx, ea); break;
    case 5: v = mem_read16(ctx, ea); break;
    case 6: v = int8_t(mem_read8(ctx, ea)); break;
    case 7: v = int16_t(mem_read16(ctx, ea)); break;
    default: return 0.0;  // callers check the type first
  }
  // The scale divides on load: 0x0180 is 384, and at scale 8 gives 384 / 256 = 1.5; scale -2 turns
  // 3 into 12.
  return double(narrow(std::ldexp(v, -scale)));
}

int64_t psq_clamp(double value, int64_t low, int64_t high, int scale) {
  // NaN fails both comparisons below and would reach the integer cast, so it has to leave here.
  if (std::isnan(value)) return high;
  // Compared as doubles: every bound is exact in double, and only an in-range value is
  // converted to an integer.
  double v = std::trunc(std::ldexp(value, scale));
  // ldexp may overflow to infinity, which still compares correctly and saturates.
  if (v <= double(low)) return low;
  if (v >= double(high)) return high;
  return int64_t(v);
}

void psq_quantize(CpuContext* ctx, uint32_t ea, uint8_t type, int scale, double x) {
  switch (type) {
    case 0: mem_write32(ctx, ea, psq_float_bits(x)); return;
    case 4: mem_write8(ctx, ea, uint8_t(psq_clamp(x, 0, 255, scale))); return;
    case 5: mem_write16(ctx, ea, uint16_t(psq_clamp(x, 0, 65535, scale))); return;
    // A negative value is stored as its two's complement byte: -1.9 truncates to -1 and is written
    // as 0xFF.
    case 6: mem_write8(ctx, ea, uint8_t(int8_t(psq_clamp(x, -128, 127, scale)))); return;
    case 7: mem_write16(ctx, ea, uint16_t(int16_t(psq_clamp(x, -32768, 32767, scale)))); return;
    default: return;
  }
}

bool psq_load(CpuContext* ctx, uint8_t d, uint32_t ea, bool w, uint8_t gqr, bool waiver, uint32_t pc) {
  if (!enabled(ctx, waiver, pc)) return false;
  uint32_t q = ctx->state.gqr[gqr & 7];
  uint8_t type = uint8_t((q >> 16) & 7);
  int scale = gqr_scale(q, 24);
  if (!zarn_cpu_check_access(ctx, type, ea, pc)) return false;
  PpcState& s = ctx->state;
  s.ps0[d & 31] = psq_dequantize(ctx, ea, type, scale);
  // With W, ps1 becomes 1.0 and the second address is neither checked nor read.
  if (w) {
    s.ps1[d & 31] = 1.0;
    return true;
  }
  uint32_t next = ea + psq_element_size(type);
  if (!zarn_cpu_check_access(ctx, type, next, pc)) return false;
  s.ps1[d & 31] = psq_dequantize(ctx, next, type, scale);
  return true;
}

bool psq_store(CpuContext* ctx, uint8_t src, uint32_t ea, bool w, uint8_t gqr, bool waiver,
               uint32_t pc) {
  if (!enabled(ctx, waiver, pc)) return false;
  uint32_t q = ctx->state.gqr[gqr & 7];
  uint8_t type = uint8_t(q & 7);
  int scale = gqr_scale(q, 8);
  if (!zarn_cpu_check_access(ctx, type, ea, pc)) return false;
  PpcState& s = ctx->state;
  psq_quantize(ctx, ea, type, scale, s.ps0[src & 31]);
  if (w) return true;
  // The second element follows directly: 1, 2 or 4 bytes on, by type.
  uint32_t next = ea + psq_element_size(type);
  if (!zarn_cpu_check_access(ctx, type, next, pc)) return false;
  psq_quantize(ctx, next, type, scale, s.ps1[src & 31]);
  return true;
}
