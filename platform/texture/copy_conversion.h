// The GPU side of EFB-to-texture copies: one conversion pipeline per copy format (intensity,
// single channels, 4-bit quantised values and every depth format), the blit that resamples or
// makes a copy opaque, and the depth snapshots that turn a pass's depth buffer into R32Float.
// Depth conversions and snapshots exist only on devices with CoreFeaturesAndLimits; a
// multisampled depth source is read at sample 0.
// initialize/shutdown: main thread, while the render worker is idle. The pipeline table is then
// only read: has_pipeline on the FIFO processor, the passes on the render worker.
#pragma once
#include <cstdint>

#include "platform/gfx/services.h"

namespace corvane::gfx::tex_copy_conv {

void initialize();
void shutdown();
bool has_pipeline(uint32_t copy_format);
void convert(WGPUCommandEncoder encoder, const CopyConversion& copy);
void blit(WGPUCommandEncoder encoder, const CopyConversion& copy);
void depth_snapshot(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t sample_count,
                    WGPUTextureView destination);
bool depth_snapshot_supported();

}  // namespace corvane::gfx::tex_copy_conv
