// Small decoders that read the instructions of recognized SDK functions to find the SDK's
// variables that natives share with the game: branch targets, lis/addi globals, r13-relative
// variables, and the value a register holds at a call (a tiny register evaluator). They read
// guest RAM through the CPU context and never leave the function, RAM or the range from
// 0x80000000 up. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

struct PpcEvalState {
  uint32_t value[32];
  uint32_t known;  // bit per register
};

bool zarn_hle_branch_target(CpuContext* ctx, uint32_t function, uint32_t offset, uint32_t* target);
bool zarn_hle_read_lis_addi(CpuContext* ctx, uint32_t base, uint32_t offset1, uint32_t offset2, uint32_t* value);
uint32_t zarn_hle_scan_lis_addi(CpuContext* ctx, uint32_t function, uint32_t size);
bool zarn_hle_scan_insn_imm(CpuContext* ctx, uint32_t function, uint32_t size, uint32_t opcode, uint32_t reg, uint32_t n,
                            uint32_t* imm);
// The game's small-data base (r13 as __init_registers sets it), found by the thread natives.
uint32_t zarn_hle_sda_base(const CpuContext* ctx);
void zarn_hle_set_sda_base(CpuContext* ctx, uint32_t base);
uint32_t zarn_hle_sda_var(CpuContext* ctx, uint32_t function, const char* name, uint32_t opcode, uint32_t n);
bool zarn_hle_eval_register(CpuContext* ctx, uint32_t function, uint32_t size, uint32_t reg, uint32_t* value);
bool zarn_hle_eval_until(CpuContext* ctx, uint32_t function, uint32_t size, uint32_t call_target, uint32_t n,
                         uint32_t reg, uint32_t r13_seed, uint32_t r2_seed, uint32_t* value);
void ppc_eval_step(PpcEvalState* state, uint32_t instruction);
