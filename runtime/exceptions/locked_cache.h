// The locked half of the data cache: 512 lines of 32 bytes at guest 0xE0000000, filled and
// drained by the DMA engine behind DMA_U/DMA_L and allocated by dcbz_l. Transfers complete at
// once. Main thread only.
#pragma once
#include <cstdint>

struct CpuContext;

// Runs the transfer DMA_U/DMA_L describe; an out-of-bounds cache range is reported and ignored.
void zarn_cpu_locked_cache_dma(CpuContext* ctx);
void zarn_cpu_dcbz_l(CpuContext* ctx, uint32_t ea, uint32_t pc);
