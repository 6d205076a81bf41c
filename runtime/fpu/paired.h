// Paired-single arithmetic whose rounding differs from plain host arithmetic: both elements
// rounded to single, frC rounded to 25 bits in products, multiply-adds rounded once to single,
// NaN order A, B, C with no FPSCR exception bits; FPRF takes the class of the ps0 result.
// Arguments follow the assembler's operand order (frD, frA, frC, frB); register numbers are
// taken modulo 32. Both results are computed before either is written, so D may alias.
// Main thread only.
#pragma once
#include <cstdint>

struct CpuContext;

void ppc_ps_add(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_ps_sub(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_ps_mul(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_ps_muls0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_ps_muls1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c);
void ppc_ps_sum0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
void ppc_ps_sum1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
// ps_madd, ps_msub (subtract), ps_nmadd (negate), ps_nmsub (both).
void ppc_ps_madd(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b, bool subtract,
                 bool negate);
void ppc_ps_madds0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
void ppc_ps_madds1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b);
// ps_div, ps_res, ps_rsqrte: the scalar rules per element, with the paired conventions above
// (no exception bits; results rounded to single).
void ppc_ps_div(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b);
void ppc_ps_res(CpuContext* ctx, uint32_t d, uint32_t b);
void ppc_ps_rsqrte(CpuContext* ctx, uint32_t d, uint32_t b);
