// The runtime entry points translated code calls, gathered in one place. The runtime's own
// headers declare them where they exist; the rest are declared here with the signatures the
// runtime defines, so generated code compiles before every support library is present.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/native_bridge.h"

// Exceptions and system instructions.
void zarn_cpu_program_exception(CpuContext* ctx, uint32_t cause, uint32_t pc);
uint32_t zarn_cpu_fp_unavailable(CpuContext* ctx, uint32_t pc);
bool ppc_trap(uint32_t to, uint32_t a, uint32_t b);
void ppc_sc(CpuContext* ctx, uint32_t pc);
void ppc_rfi(CpuContext* ctx, uint32_t pc);
uint32_t ppc_mftb(CpuContext* ctx, uint16_t spr, uint32_t pc);
void ppc_sync();
void ppc_unknown_instruction(CpuContext* ctx, uint32_t opcode, uint32_t pc);
void zarn_cpu_dcbz_l(CpuContext* ctx, uint32_t ea, uint32_t pc);

// Floating point.
void ppc_fadd(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fsub(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fdiv(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fmul(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_fadds(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fsubs(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fdivs(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_fmuls(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_frsp(CpuContext* ctx, uint32_t d, uint32_t b);
bool ppc_fmadd(CpuContext* ctx, double a, double c, double b, bool single, bool subtract, bool negate, double* out);
bool ppc_fctiw(CpuContext* ctx, double value, bool toward_zero, uint64_t* out);
void ppc_fcmp(CpuContext* ctx, uint32_t crf, double a, double b, bool ordered);
bool ppc_fres(CpuContext* ctx, double value, double* out);
bool ppc_frsqrte(CpuContext* ctx, double value, double* out);
void ppc_fpscr_raise(CpuContext* ctx, uint32_t bits);
void ppc_fpscr_summary(CpuContext* ctx);
double extend_f32(uint32_t bits);
uint32_t f64_to_f32(double value);

// Paired singles.
bool psq_load(CpuContext* ctx, uint8_t d, uint32_t ea, bool w, uint8_t i, bool waiver, uint32_t pc);
bool psq_store(CpuContext* ctx, uint8_t s, uint32_t ea, bool w, uint8_t i, bool waiver, uint32_t pc);
void ppc_ps_add(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_ps_sub(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_ps_mul(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_ps_muls0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_ps_muls1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_ps_sum0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
void ppc_ps_sum1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
void ppc_ps_madd(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b, bool subtract, bool negate);
void ppc_ps_madds0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
void ppc_ps_madds1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
void ppc_ps_div(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_ps_res(CpuContext* ctx, uint32_t d, uint32_t b);
void ppc_ps_rsqrte(CpuContext* ctx, uint32_t d, uint32_t b);
