// The state in which the guest machine stopped, printed at the end of every run (registers,
// counters, the hardware-access table, the last blocks), and hex dumps of guest memory for
// --dump. Plain text; main thread, after the run loop returned.
#pragma once
#include <cstdint>
#include <cstdio>

struct CpuContext;

namespace zarn::platform {

// The most recent blocks the register dump lists.
inline constexpr uint32_t kLastBlocksListed = 64;

void print_guest_registers(CpuContext* ctx, FILE* out);
// Rows of four big-endian words from `address`: whole words until the one that reaches
// `length`; a word not wholly inside guest RAM (either mirror, or a physical address below the
// RAM size) prints as "--------".
void dump_guest_memory(const CpuContext* ctx, uint32_t address, uint32_t length, FILE* out);
}  // namespace zarn::platform
