// What the frame recording needs of the GX emulation and texture subsystems, which are not
// built yet: a pipeline table (pipeline id -> compiled pipeline and optional prepass pipeline),
// the clear-pipeline resolver, the GX copy-clear values and viewport/scissor, and the copy
// conversions. These are stand-ins with the real interfaces; tests fill the pipeline table.
// The table is guarded by a mutex (recording and worker threads); the GX state is recording
// thread only.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx {

struct CompiledPipeline {
  WGPURenderPipeline pipeline = nullptr;
  WGPURenderPipeline prepass = nullptr;  // drawn first with the same state when present
};
// Registers a compiled pipeline (references added); returns its id, never 0.
uint64_t register_pipeline(WGPURenderPipeline pipeline, WGPURenderPipeline prepass);
// False when the id names no compiled pipeline: the draw using it is dropped.
bool get_compiled_pipeline(uint64_t id, CompiledPipeline* out);
void clear_pipelines();

struct ClearConfig {
  uint32_t version = 5;
  uint8_t color_write = 0, alpha_write = 0, depth_write = 0, pad = 0;
};
// The clear pipeline for a config against the open pass's targets; 0 when none exists.
using ClearResolver = uint64_t (*)(const ClearConfig& config, const RenderTargetLayout& layout);
void set_clear_resolver(ClearResolver resolver);
uint64_t resolve_clear_pipeline_for(const ClearConfig& config, const RenderTargetLayout& layout);

// GX state the frame recording reads.
struct GxFrameState {
  float copy_clear_color[4]{0, 0, 0, 0};
  uint32_t copy_clear_z = 0xFFFFFF;
  bool viewport_set = false;  // false: the whole target
  Viewport viewport;
  Scissor scissor;
};
GxFrameState& gx_frame_state();

// Texture-side conversions. None exists yet: every copy is a direct one when the formats allow.
bool copy_conversion_exists(uint32_t copy_format);
bool depth_snapshot_supported();
bool is_depth_copy_format(uint32_t copy_format);

// Lets the GX FIFO drain into the current pass; the GX emulation installs it.
void set_fifo_flush(void (*flush)());
void fifo_flush();

}  // namespace corvane::gfx
