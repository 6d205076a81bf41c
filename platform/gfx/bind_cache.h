// Bind-group and sampler caches. The recording thread describes a texture bind group and gets a
// 64-bit key (XXH3 of the layout, entry count and the zero-filled entry bytes); the render worker
// turns the key into a WebGPU bind group on first use. Groups unused for more than 32 frames are
// pruned every 16 frames. Samplers are shared by their settings (label ignored) until shutdown.
// Each cache has its own mutex; any thread may call, WebGPU objects are created under the lock.
// Callers of the clears first wait until the render worker is idle.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx {

// Builders zero-fill every entry before setting fields so equal entries have equal bytes.
uint64_t bind_group_key(const wg::BindGroupDescriptor& descriptor);
uint64_t sampler_key(const WGPUSamplerDescriptor& descriptor);

uint64_t make_bind_group(const wg::BindGroupDescriptor& descriptor);
// A reference for the caller, or null when the key is unknown or creation failed (the entry
// stays deferred and the next use tries again).
Ref<WGPUBindGroup> get_bind_group(uint64_t key);
Ref<WGPUSampler> find_or_create_sampler(const WGPUSamplerDescriptor& descriptor);
void prune_bind_groups();
void clear_bind_groups();
void clear_binding_caches();

// Tests and diagnostics.
size_t bind_group_count();
bool bind_group_cached(uint64_t key);
size_t sampler_count();

}  // namespace corvane::gfx
