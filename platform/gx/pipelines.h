// The process's pipeline system: the GX bind groups and pipeline layout, the pipeline factory,
// the resolver with its compile thread, the pipeline cache with its writer, and the GPU blob
// cache behind Dawn's callbacks. `install` (main thread, in corvane_initialize before the device
// is created) hands the renderer core its pipeline services and Dawn its blob cache; the core
// then starts the system once the device, shared buffers and render worker exist
// (`initialize_pipeline_cache`) and stops it after the worker stopped (`shutdown_pipeline_cache`).
// The use operations run on the FIFO processor thread.
#pragma once
#include <cstdint>
#include <span>

#include "platform/gfx/records.h"
#include "platform/gfx/services.h"
#include "platform/gx/gx_bindings.h"
#include "platform/gx/pipeline_cache.h"
#include "platform/gx/pipeline_config.h"
#include "platform/gx/pipeline_resolver.h"

namespace corvane::gfx {

void initialize_pipeline_cache();
void shutdown_pipeline_cache();

// Loads the cache's rows into first-use records without persistence: the clear rows, then the
// GX rows, each in first-frame order. A row whose configuration fails validation is dropped.
struct WarmUpCounts {
  uint64_t loaded = 0, dropped = 0;
  bool ok = true;  // false: a load failed (the cache is disabled, or its damaged file was set aside)
};
WarmUpCounts load_cached_pipelines(PipelineCache& cache, PipelineResolver& resolver);
// False for a row that this load would hand over and drop (the seed's check); true for rows of
// other types, versions or shapes, which the load passes over.
bool renderer_takes_row(ShaderType type, uint32_t version, std::span<const uint8_t> config, uint64_t hash);

// The process's resolver, cache and factory (tests and the benchmark read their state; tests
// also arm the factory's shader fault).
PipelineResolver& pipeline_resolver();
PipelineCache& pipeline_cache();
corvane::gx::PipelineFactory& pipeline_factory();

namespace clear {
// First use in the current frame, then the pipeline with priority `now` (recording thread).
uint64_t use_pipeline(const PipelineConfig& config, const RenderTargetLayout& layout);
}  // namespace clear

}  // namespace corvane::gfx

namespace corvane::gx {

void install_pipelines();
uint64_t use_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout);
// The bind groups and pipeline layout of GX pipelines (valid between start-up and shutdown).
const GxBindings& bindings();

}  // namespace corvane::gx
