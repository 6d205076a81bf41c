// The special-purpose register file behind mfspr/mtspr: the registers PpcState holds, the
// privilege rules of user mode, the access table of the registers kept in the SPR file, the
// decrementer, and the fallback for instructions the translated code delegates (mfspr, mtspr,
// cache maintenance). Main thread only.
#pragma once
#include <cstdint>

struct CpuContext;

inline constexpr uint32_t kPvrValue = 0x00083214;

// Access table bits per SPR number (0-1023).
inline constexpr uint8_t kSprReadable = 0x1, kSprWritable = 0x2;
uint8_t zarn_cpu_spr_access(uint32_t spr);

uint32_t zarn_cpu_mfspr(CpuContext* ctx, uint16_t spr, uint32_t pc);
void zarn_cpu_mtspr(CpuContext* ctx, uint16_t spr, uint32_t value, uint32_t pc);
// Default hooks for the SPR file (installed in PpcState).
uint32_t zarn_cpu_mfspr_hook(CpuContext* ctx, uint16_t spr, uint32_t pc);
void zarn_cpu_mtspr_hook(CpuContext* ctx, uint16_t spr, uint32_t value, uint32_t pc);

// Cache instruction kinds.
inline constexpr uint8_t kCacheDcbst = 0, kCacheDcbf = 1, kCacheDcbi = 2, kCacheIcbi = 3;
void zarn_cpu_cache_instruction(CpuContext* ctx, uint8_t kind, uint32_t ea, uint32_t pc);
// Guest memory is always coherent: counts icbi, ignores the rest.
void zarn_cpu_cache_op_hook(CpuContext* ctx, uint8_t kind, uint32_t ea, uint32_t pc);

// The default instruction hook: decodes mfspr, mtspr, dcbst, dcbf, dcbi and icbi; anything
// else is an illegal instruction.
void instruction_fallback(CpuContext* ctx, uint32_t opcode, uint32_t pc);
