// What the files of the GPU context share (context.h is the interface; this header is for
// context.cc and its parts alone): the module's log, the state the setters fill, small WebGPU
// helpers and the start-up steps that `initialize` runs, each in the file of its concern:
// instance.cc, adapter.cc, device_limits.cc, device_features.cc, device.cc, surface.cc and
// targets.cc; error_scopes.cc and adapter_listing.cc hold the rest of the interface.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/log.h"
#include "platform/gpu/context.h"
#include "platform/webgpu/string_view.h"

namespace corvane::gpu::detail {

inline constexpr log::Module kLog{"corvane::gpu"};
inline constexpr uint64_t kRequestTimeoutNs = 5'000'000'000ull;

// Filled by the setters of context.h (context.cc).
extern InitOptions g_options;
extern BlobCache g_blob_cache;
extern PresentationObjects g_presentation;
extern std::vector<void (*)()> g_cache_resets;

inline const webgpu::Api& wgpu() { return webgpu::api(); }

inline WGPUStringView sv(const char* text) { return {text, WGPU_STRLEN}; }
using webgpu::text_of;

// instance.cc: Dawn's messages in the platform log, the instance, and a wait on one of its futures.
void on_webgpu_log(uint32_t type, WGPUStringView message, void*, void*);
WGPUInstance create_instance();
uint32_t wait(WGPUFuture future);

// targets.cc: the scene targets.
void release_target(RenderTarget& t);
RenderTarget make_target(const char* label, uint32_t format, uint32_t w, uint32_t h, uint32_t samples,
                         WGPUFlags usage, bool sampler);
void create_targets(uint32_t fw, uint32_t fh);

// context.cc: the presentation objects go with every backend attempt.
void release_presentation();

// ---- Start-up steps, in the order initialize runs them ------------------------------------------
bool open_instance();                                                  // instance.cc
bool request_adapter(uint32_t type);                                   // adapter.cc
bool keep_adapter(uint32_t backend, bool accept_cpu, bool cpu_only);  // adapter.cc
WGPULimits choose_limits(WGPUCompatibilityModeLimits* compat);        // device_limits.cc
std::vector<uint32_t> choose_features();                               // device_features.cc
bool request_device(const std::vector<uint32_t>& features, const WGPULimits& limits);  // device.cc
bool set_up_targets();                                                 // surface.cc

}  // namespace corvane::gpu::detail
