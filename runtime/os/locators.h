// Small readers of the game's SDK code that find the variables the natives share with the game:
// the r13-relative accesses of a function, the registers that constant code builds up to a
// call, the small-data base that __init_registers sets. They read guest RAM through the
// context and never leave it. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

namespace zarn::os {

// The address of a function recognized exactly once, else 0.
uint32_t unique_function(const CpuContext* ctx, const char* name);

// Values of the registers that simple constant code (lis/addi/ori, r13-relative addi) builds,
// followed from `fn` to the `nth` bl to `target`.
struct RegisterValues {
  uint32_t value[32] = {};
  uint32_t known = 0;
};
bool evaluate_until_call(const CpuContext* ctx, uint32_t fn, uint32_t target, uint32_t r13, RegisterValues* out,
                         uint32_t nth = 0);
// The displacement of the `nth` r13-relative access of primary opcode `op` (32 lwz, 36 stw) in
// the first `words` words of `fn` (up to its first blr).
bool r13_access(const CpuContext* ctx, uint32_t fn, uint32_t op, uint32_t nth, int32_t* disp, uint32_t words = 64);
// r13 as the game's __init_registers sets it; 0 when it cannot be followed.
uint32_t find_r13(const CpuContext* ctx);

}  // namespace zarn::os
